/*
 * Creates, dims, repaints and stacks the overlay windows and answers their messages. Each window's
 * heap state hangs on GWLP_USERDATA and is used without a lock. Two loops run through
 * overlay_wnd_proc: fade_overlay starts a timer whose ticks step the alpha, and
 * stack_overlay_below records an anchor, against which posted messages and a second timer then
 * check the z-order. A new window stays hidden at alpha 0 until it is stacked and faded.
 */
#include "platform/windows/overlay_window.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "log/log.hpp"

namespace dunmora::platform::windows {
namespace {

// The creation parameter: the window adopts the state in WM_NCCREATE, after which only
// WM_NCDESTROY frees it, even when the creation fails later on.
struct CreateParams {
    OverlayWindowState* state = nullptr;
    bool adopted = false;
};

// The 0 is a colour key, which LWA_ALPHA alone leaves unused.
void apply_alpha(HWND hwnd, std::uint8_t alpha) { SetLayeredWindowAttributes(hwnd, 0, alpha, LWA_ALPHA); }

// Hands fade_step the current time rather than a tick count, because WM_TIMER is a low-priority
// message that can come late or be merged.
void fade_step_message(HWND hwnd, OverlayWindowState& state) {
    const FadeStep step = fade_step(state.fade, std::chrono::steady_clock::now());
    apply_alpha(hwnd, step.alpha);
    if (!step.done) return;
    KillTimer(hwnd, kFadeTimerId);
    log::info(kOverlayLogTarget, fmt::format("overlay fade done: hwnd={} alpha={}", window_id(hwnd), step.alpha));
}

void put_beneath(HWND hwnd, HWND anchor) {
    // SWP_NOSIZE and SWP_NOMOVE make the four zeros count for nothing; SWP_SHOWWINDOW also shows a
    // hidden overlay, and SWP_NOACTIVATE leaves the focus where it was.
    SetWindowPos(hwnd, anchor ? anchor : HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// Whether `hwnd` comes after `anchor` in the z-order (windows between them are fine: the
// exempt windows lifted over the overlays lie there).
bool lies_beneath(HWND hwnd, HWND anchor) {
    // GW_HWNDPREV steps upwards. With the order anchor, X, overlay the walk meets X, then the
    // anchor: true. With overlay, anchor it runs out at the top: false.
    for (HWND above = GetWindow(hwnd, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV))
        if (above == anchor) return true;
    return false;
}

// A dimming overlay with a live anchor that is no longer beneath it goes back, within the bound.
void check_stacking(HWND hwnd, OverlayWindowState& state) {
    // Judged by where the fade is heading: an overlay at 0 on its way to 180 is checked, one at
    // 180 on its way to 0 is left alone.
    const std::uint8_t aim = state.fade.fading ? state.fade.to : state.fade.alpha;  // a spare fades to 0
    if (!state.anchor || aim == 0 || !IsWindowVisible(hwnd)) return;
    // A destroyed anchor is forgotten, which ends the checks until stack_overlay_below names
    // another.
    if (!IsWindow(state.anchor)) {
        state.anchor = nullptr;
        return;
    }
    if (state.lowest_lifted && !IsWindow(state.lowest_lifted)) state.lowest_lifted = nullptr;
    const HWND beneath = state.lowest_lifted ? state.lowest_lifted : state.anchor;
    if (lies_beneath(hwnd, beneath)) return;
    // With the limit of 2, the first re-stack leaves 1, the second leaves 0 and is logged as the
    // last, and a third is refused here.
    if (state.restacks_left <= 0) return;
    const bool last = --state.restacks_left == 0;
    put_beneath(hwnd, beneath);
    log::info(kOverlayLogTarget,
              fmt::format("overlay re-stacked beneath its anchor: hwnd={} anchor={}{}{}", window_id(hwnd),
                          window_id(state.anchor),
                          state.lowest_lifted ? fmt::format(" (beneath the window lifted over it, {})",
                                                            window_id(state.lowest_lifted))
                                              : std::string(),
                          last ? " (no more until the next retarget)" : ""));
}

}  // namespace

void stack_overlay_below(HWND hwnd, HWND anchor) {
    // Read before put_beneath, which makes the window visible.
    const bool first_show = !IsWindowVisible(hwnd);
    put_beneath(hwnd, anchor);
    if (OverlayWindowState* state = overlay_state(hwnd)) {
        // A new request starts afresh: windows lifted earlier no longer count, and the re-stack
        // allowance is full again.
        state->anchor = anchor;
        state->lowest_lifted = nullptr;
        state->restacks_left = kOverlayRestackLimit;
        if (first_show && anchor) {
            state->show_checks_left = kShowChecks;
            SetTimer(hwnd, kShowCheckTimerId, kShowCheckPeriodMs, nullptr);
            log::info(kOverlayLogTarget, fmt::format("overlay show checks: hwnd={} every {} ms, {} times",
                                                     window_id(hwnd), kShowCheckPeriodMs, kShowChecks));
        }
    }
    // Checked once the messages already queued (the fade that follows, the first show's own
    // aftermath) have been handled.
    PostMessageW(hwnd, kOverlayStackCheckMessage, 0, 0);
}

// Keeps the first window only: if A and then B are put right beneath the anchor, the order is
// anchor, B, A, overlay, and A stays the lowest.
void note_lifted_over_overlay(HWND hwnd, HWND lifted) {
    OverlayWindowState* state = overlay_state(hwnd);
    if (state && state->anchor && !state->lowest_lifted) state->lowest_lifted = lifted;
}

// Meant for use inside a catch handler, where current_exception has something to give. The outer
// try covers formatting and logging, since an exception leaving this noexcept function would end
// the process.
void report_callback_fault(const char* where) noexcept {
    try {
        std::string what = "unknown exception";
        try {
            if (auto current = std::current_exception()) std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log::error(kOverlayLogTarget, fmt::format("{}: stopped an exception: {}", where, what));
    } catch (...) {
    }
}

// Null before WM_NCCREATE stores the pointer and again after WM_NCDESTROY clears it, so callers
// test it.
OverlayWindowState* overlay_state(HWND hwnd) {
    return reinterpret_cast<OverlayWindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HWND create_overlay_window(HINSTANCE instance, Rgb color, PhysicalRect rect, std::chrono::milliseconds fade,
                           DWORD& error) {
    auto state = std::make_unique<OverlayWindowState>();
    state->brush = CreateSolidBrush(color_ref(color));
    state->fade.fade_start = std::chrono::steady_clock::now();
    state->fade.fade_duration = fade;
    CreateParams params{state.get(), false};
    HWND hwnd = CreateWindowExW(kOverlayExStyle, kOverlayClass, L"", WS_POPUP, rect.x, rect.y, rect.width,
                                rect.height, nullptr, nullptr, instance, &params);
    // Once adopted, the state is the window's, and after a late failure WM_NCDESTROY has already
    // freed it; release() drops the pointer without touching that memory.
    if (params.adopted) (void)state.release();
    if (!hwnd) {
        error = GetLastError();
        // The state does not delete its brush itself, so one that no window adopted is deleted
        // here. After an adoption `state` is null, hence the test of `adopted` first.
        if (!params.adopted && state->brush) DeleteObject(state->brush);
        return nullptr;
    }
    apply_alpha(hwnd, 0);
    return hwnd;
}

void fade_overlay(HWND hwnd, OverlayWindowState& state, std::uint8_t target, bool animate,
                  std::chrono::milliseconds duration) {
    if (begin_fade(state.fade, target, animate, duration, std::chrono::steady_clock::now())) {
        log::info(kOverlayLogTarget, fmt::format("overlay fade: hwnd={} {} -> {} over {}", window_id(hwnd),
                                                 state.fade.from, state.fade.to, format_duration(duration)));
        // SetTimer with an id already in use replaces that timer, so a new target in mid-fade
        // still leaves one timer.
        SetTimer(hwnd, kFadeTimerId, static_cast<UINT>(kFadeTimerPeriod.count()), nullptr);
        return;
    }
    // With no fade to run, a leftover timer must not go on stepping.
    KillTimer(hwnd, kFadeTimerId);
    apply_alpha(hwnd, state.fade.alpha);
}

void rebrush_overlay(HWND hwnd, Rgb color) {
    OverlayWindowState* state = overlay_state(hwnd);
    if (!state) return;
    HBRUSH old = state->brush;
    // The new brush is in place before the old one is deleted, so the state does not point at a
    // deleted brush.
    state->brush = CreateSolidBrush(color_ref(color));
    if (old) DeleteObject(old);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// An exception must not unwind into the system code that calls this, so it is logged here and the
// message gets the default handling.
LRESULT CALLBACK overlay_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    try {
        switch (message) {
            case WM_NCCREATE: {
                const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
                if (auto* params = static_cast<CreateParams*>(create ? create->lpCreateParams : nullptr)) {
                    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(params->state));
                    params->adopted = true;
                }
                break;
            }
            case WM_ERASEBKGND: {
                if (OverlayWindowState* state = overlay_state(hwnd)) {
                    RECT client;
                    if (GetClientRect(hwnd, &client)) FillRect(reinterpret_cast<HDC>(wparam), &client, state->brush);
                }
                return 1;
            }
            case WM_TIMER:
                if (wparam == kShowCheckTimerId) {
                    OverlayWindowState* state = overlay_state(hwnd);
                    // The 20th tick, about a second after the show, brings the count to 0 and
                    // stops the timer, yet still makes its check.
                    const bool last = !state || --state->show_checks_left <= 0;
                    if (last) KillTimer(hwnd, kShowCheckTimerId);
                    if (state) check_stacking(hwnd, *state);
                    if (last)
                        log::info(kOverlayLogTarget,
                                  fmt::format("overlay show checks done: hwnd={}", window_id(hwnd)));
                    return 0;
                }
                if (wparam != kFadeTimerId) break;
                if (OverlayWindowState* state = overlay_state(hwnd)) fade_step_message(hwnd, *state);
                return 0;
            case WM_WINDOWPOSCHANGED:
                // Posted rather than checked on the spot, so that a re-stack does not nest inside
                // the change being reported. A re-stack brings this message again; the chain ends
                // when the order is right or the allowance is spent.
                if (OverlayWindowState* state = overlay_state(hwnd); state && state->anchor)
                    PostMessageW(hwnd, kOverlayStackCheckMessage, 0, 0);
                break;
            case kOverlayStackCheckMessage:
                if (OverlayWindowState* state = overlay_state(hwnd)) check_stacking(hwnd, *state);
                return 0;
            case WM_DISPLAYCHANGE:
            case WM_DPICHANGED:
                on_display_change_message();
                break;
            case WM_NCDESTROY: {
                if (OverlayWindowState* state = overlay_state(hwnd)) {
                    // Cleared before the delete, so that a later message finds null rather than
                    // freed memory.
                    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                    if (state->brush) DeleteObject(state->brush);
                    delete state;
                }
                break;
            }
            default:
                break;
        }
    } catch (...) {
        report_callback_fault("overlay window");
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace dunmora::platform::windows
