// Global shortcuts with RegisterHotKey on a hidden window of the UI thread. WM_HOTKEY
// reports the press; while a shortcut is held its key is looked at every 30 ms with
// GetAsyncKeyState, and the release is reported when the key is up.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string_view>

#include "desktop/accelerator.hpp"
#include "desktop/global_shortcuts.hpp"
#include "desktop/shortcut_hold.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::windows {

inline constexpr UINT kReleasePollMs = 30;

class HotkeyWindow final : public desktop::GlobalShortcuts {
public:
    // Makes the hidden window on the calling thread, which must run a message loop (the UI
    // thread). The other calls may come from any thread; they are carried out on that one.
    static util::Expected<std::shared_ptr<HotkeyWindow>> create();
    ~HotkeyWindow() override;
    HotkeyWindow(const HotkeyWindow&) = delete;
    HotkeyWindow& operator=(const HotkeyWindow&) = delete;

    util::Status register_shortcut(std::string_view accelerator, desktop::ShortcutHandler handler) override;
    util::Status unregister_all() override;

    HWND window() const { return window_; }
    // The WM_HOTKEY ids now registered, in order.
    std::vector<int> registered_ids() const;

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

private:
    HotkeyWindow() = default;
    struct Entry {
        desktop::Accelerator accelerator;
        desktop::ShortcutHandler handler;
    };
    // Runs `work` on the window's thread and waits for it.
    void on_owner_thread(const std::function<void()>& work);
    util::Status register_here(std::string_view accelerator, desktop::ShortcutHandler handler);
    util::Status unregister_here();
    void on_hotkey(int id);
    void on_poll();

    HWND window_ = nullptr;
    DWORD owner_ = 0;
    std::map<int, Entry> entries_;  // touched on the owner thread only
    int next_id_ = 1;
    desktop::ShortcutHold hold_;
    bool polling_ = false;
};

}  // namespace dunmora::desktop::windows
