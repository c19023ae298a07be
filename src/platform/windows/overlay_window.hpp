// Overlay windows: borderless, layered, click-through, non-activating popups of class
// "DunmoraOverlay" that cover one display in one solid colour; how much they dim is their
// layered alpha. They belong to the overlay host thread, and so do their fade timers.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

#include "platform/overlay_fade.hpp"
#include "platform/overlay_host.hpp"

namespace dunmora::platform::windows {

inline constexpr const wchar_t* kOverlayClass = L"DunmoraOverlay";
// WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT; not topmost.
inline constexpr DWORD kOverlayExStyle = 0x080800A0;

// Automatic re-stacks of one overlay after one stacking request: the bound that keeps two
// programs that each want to be beneath the other from re-stacking forever.
inline constexpr int kOverlayRestackLimit = 2;
// Posted to an overlay whose place may have changed: it checks that it still lies beneath
// its anchor.
inline constexpr unsigned kOverlayStackCheckMessage = 0x8004;  // WM_APP + 4
// After the first show the overlay also looks every kShowCheckPeriod, kShowChecks times: the
// lift comes a moment later and need not come with a message to the overlay.
inline constexpr std::uintptr_t kShowCheckTimerId = 2;
inline constexpr UINT kShowCheckPeriodMs = 50;
inline constexpr int kShowChecks = 20;

// Per window, on the heap, its pointer in GWLP_USERDATA; freed in WM_NCDESTROY.
struct OverlayWindowState {
    FadeState fade;
    HBRUSH brush = nullptr;  // owned by the window
    HWND anchor = nullptr;   // the window it was last stacked beneath; none: the top
    // The lowest of the windows lifted over it beneath the anchor since then (exempt
    // windows), if any: a re-stack goes beneath it, so that they stay above the overlay.
    HWND lowest_lifted = nullptr;
    int restacks_left = 0;
    int show_checks_left = 0;  // timer checks after the first show
};

// The low 32 bits of a window handle, the form in which windows are named everywhere else.
inline WindowId window_id(HWND hwnd) {
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu);
}
// A window id back to a handle, by zero extension.
inline HWND window_handle(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

OverlayWindowState* overlay_state(HWND hwnd);

// A new overlay window, not shown, at alpha 0; nullptr with the system error code in
// `error` when creation failed.
HWND create_overlay_window(HINSTANCE instance, Rgb color, PhysicalRect rect, std::chrono::milliseconds fade,
                           DWORD& error);

// Moves the window's alpha towards `target`: a fade in 16 ms timer steps when animated and
// not already there, else at once (stopping a running fade).
void fade_overlay(HWND hwnd, OverlayWindowState& state, std::uint8_t target, bool animate,
                  std::chrono::milliseconds duration);

// Stacks the overlay directly beneath `anchor` (none: at the top) and shows it. The first show
// of a layered window may lift it above its anchor a moment later (Wine does), and another
// program may restack it: after this call and whenever its place changes (WM_WINDOWPOSCHANGED)
// the overlay checks that it still lies beneath the anchor, and re-stacks itself when it does
// not, at most kOverlayRestackLimit times until the next call.
void stack_overlay_below(HWND hwnd, HWND anchor);

// `lifted` was placed beneath the overlay's anchor, above the overlay; the first so placed
// since stack_overlay_below is the lowest, beneath which the overlay re-stacks itself.
void note_lifted_over_overlay(HWND hwnd, HWND lifted);

// Replaces the window's brush with one of the new colour and repaints it at once.
void rebrush_overlay(HWND hwnd, Rgb color);

LRESULT CALLBACK overlay_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// A display-change message reached a window of the host thread (defined with the host).
void on_display_change_message() noexcept;

// Logs that a window procedure or callback stopped an exception; never throws itself.
void report_callback_fault(const char* where) noexcept;

inline COLORREF color_ref(Rgb c) {
    return static_cast<COLORREF>(c[0] | (c[1] << 8) | (c[2] << 16));
}

}  // namespace dunmora::platform::windows
