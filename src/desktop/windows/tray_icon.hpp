// The notification-area icon on a hidden window of the UI thread: Shell_NotifyIconW, a popup
// menu drawn from the current menu model when the icon is clicked, the chosen item's id to
// the click handler, and the icon put back when the taskbar is created anew.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/tray_icon.hpp"
#include "platform/image.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::windows {

// The message the icon's mouse events arrive with.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 0x31;

// How long add() keeps trying while the taskbar is not there yet (a start at login).
inline constexpr std::chrono::milliseconds kTaskbarWait{60'000};
// How often it tries meanwhile, besides when the taskbar announces itself.
inline constexpr std::chrono::milliseconds kTrayAddRetry{1'000};

struct NotifyTrayOptions {
    // The shell's notification-area call (Shell_NotifyIconW).
    std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify;
    std::chrono::milliseconds taskbar_wait = kTaskbarWait;
    std::chrono::milliseconds retry = kTrayAddRetry;
};

class NotifyTray final : public desktop::TrayIcon {
public:
    // Makes the hidden window on the calling thread, which must run a message loop (the UI
    // thread). Without an image, or with one that cannot be made into an icon, the icon is
    // a fully transparent 1 × 1 image.
    static util::Expected<std::shared_ptr<NotifyTray>> create(const std::optional<platform::RgbaImage>& image,
                                                              NotifyTrayOptions options = {});
    ~NotifyTray() override;
    NotifyTray(const NotifyTray&) = delete;
    NotifyTray& operator=(const NotifyTray&) = delete;

    // A refused icon is tried again, every `retry` and when the taskbar announces itself
    // ("TaskbarCreated"), while this thread's tray window gets its messages; it fails once
    // the announced taskbar refuses it too or `taskbar_wait` has passed.
    util::Status add(desktop::Menu menu, desktop::MenuClickHandler on_click) override;
    void set_menu(desktop::Menu menu) override;

    HWND window() const { return window_; }
    // A notification from the icon (a balloon, or a toast on newer systems): NIM_MODIFY
    // with NIF_INFO. Fails before the icon is added or when the shell refuses it.
    util::Status show_notification(std::string_view title, std::string_view body);
    // The command number WM_COMMAND carries for the item with this id: fixed on first use
    // while the item stays in the menu; the numbers of items a new menu no longer holds are
    // given to new items (WM_COMMAND carries 16 bits).
    UINT command_id(std::string_view item_id);
    // A popup menu of the current menu; the caller destroys it with DestroyMenu.
    HMENU build_popup();
    // Shows the popup menu at the cursor and waits until it closes (UI thread).
    void show_popup();

    // The window procedure's work (called by it only).
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

private:
    NotifyTray() = default;
    NOTIFYICONDATAW icon_data() const;
    void append_entries(HMENU menu, const std::vector<desktop::MenuEntry>& entries);
    // Gives up the command numbers of items that `menu_` no longer holds (mutex_ held).
    void release_gone_commands();

    NotifyTrayOptions options_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    UINT taskbar_created_ = 0;
    std::atomic<bool> added_{false};
    bool taskbar_announced_ = false;  // a TaskbarCreated came while add() waits (UI thread)

    std::mutex mutex_;  // guards menu_, on_click_ and the command numbers
    desktop::Menu menu_;
    desktop::MenuClickHandler on_click_;
    std::map<std::string, UINT, std::less<>> command_ids_;
    std::map<UINT, std::string> command_items_;
    std::set<UINT> free_commands_;  // given up, taken again lowest first
    UINT next_command_ = 1;
};

// An icon of straight-alpha RGBA pixels; null when the system refuses it.
HICON icon_from_rgba(const platform::RgbaImage& image);

}  // namespace dunmora::desktop::windows
