/*
 * Turns system hotkeys into Pressed and Released calls on the thread that created a message-only
 * window. Calls from other threads are sent to that window and run inside its message handling, so
 * the entries, the hold state and the timer flag need no lock. A hotkey message starts a shared
 * timer, and its ticks ask which held keys have come up. The timer stops when nothing is held or
 * everything is unregistered.
 */
#include "desktop/windows/global_shortcuts.hpp"

#include <fmt/format.h>

#include <vector>

#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop::windows {
namespace {

constexpr wchar_t kHotkeyWindowClass[] = L"dunmora_hotkey_window";
constexpr UINT kRunOnOwner = WM_APP + 0x32;
constexpr UINT_PTR kPollTimer = 1;
// Registered ids stay below the range the system keeps for shared libraries.
constexpr int kLastId = 0xBFFF;

LRESULT CALLBACK hotkey_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // WM_NCCREATE carries the object pointer given to CreateWindowExW. Messages that arrive before
    // it find no pointer and get the default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* window = reinterpret_cast<HotkeyWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        return window->handle(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_hotkey_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = hotkey_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kHotkeyWindowClass;
    if (RegisterClassExW(&wc)) return true;
    // The class stays registered after the first window, so a later create() finds it there and
    // may use it.
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool key_down(std::uint32_t key) {
    // The top bit says the key is down now. The cast to unsigned short keeps the sign of the SHORT
    // out of the test.
    return (static_cast<unsigned short>(GetAsyncKeyState(static_cast<int>(key))) & 0x8000u) != 0;
}

}  // namespace

util::Expected<std::shared_ptr<HotkeyWindow>> HotkeyWindow::create() {
    if (!register_hotkey_class()) return util::fail("hotkey window class: " + error_text(GetLastError()));
    // The constructor is private, so make_shared cannot be used. The window gets a raw pointer,
    // which does not keep the object alive.
    std::shared_ptr<HotkeyWindow> window(new HotkeyWindow());
    window->owner_ = GetCurrentThreadId();
    window->window_ = CreateWindowExW(0, kHotkeyWindowClass, L"dunmora hotkeys", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), window.get());
    if (!window->window_) return util::fail("hotkey window: " + error_text(GetLastError()));
    return window;
}

HotkeyWindow::~HotkeyWindow() {
    if (!window_) return;
    if (GetCurrentThreadId() == owner_) (void)unregister_here();
    // Cleared first, so the messages DestroyWindow sends no longer reach an object that is being
    // destroyed.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

void HotkeyWindow::on_owner_thread(const std::function<void()>& work) {
    if (GetCurrentThreadId() == owner_) {
        work();
        return;
    }
    // SendMessageW returns after the work has run, which keeps the pointer to `work` and the
    // callers' captured references valid. The owner thread must not be waiting for the calling
    // thread at that moment.
    SendMessageW(window_, kRunOnOwner, 0, reinterpret_cast<LPARAM>(&work));
}

util::Status HotkeyWindow::register_shortcut(std::string_view accelerator, desktop::ShortcutHandler handler) {
    // This text stands if the work never runs, or if it throws while handled as a message.
    util::Status result = util::fail("hotkey window is gone");
    on_owner_thread([&] { result = register_here(accelerator, std::move(handler)); });
    return result;
}

util::Status HotkeyWindow::unregister_all() {
    util::Status result = util::fail("hotkey window is gone");
    on_owner_thread([&] { result = unregister_here(); });
    return result;
}

std::vector<int> HotkeyWindow::registered_ids() const {
    std::vector<int> ids;
    const_cast<HotkeyWindow*>(this)->on_owner_thread([&] {
        for (const auto& [id, entry] : entries_) ids.push_back(id);
    });
    return ids;
}

util::Status HotkeyWindow::register_here(std::string_view accelerator, desktop::ShortcutHandler handler) {
    auto parsed = desktop::parse_accelerator(accelerator);
    if (!parsed) return parsed.take_error();
    if (next_id_ > kLastId) return util::fail("no hotkey id left");
    // An id is used up only by a successful registration and is not given out again, even after
    // unregister_all. A hotkey message still queued for a removed shortcut therefore cannot hit a
    // newer one.
    const int id = next_id_;
    // MOD_NOREPEAT keeps a held key from sending further WM_HOTKEY messages through auto-repeat.
    if (!RegisterHotKey(window_, id, parsed->modifiers | MOD_NOREPEAT, parsed->key))
        return util::fail(fmt::format("RegisterHotKey failed: {}", error_text(GetLastError())));
    ++next_id_;
    entries_.emplace(id, Entry{*parsed, std::move(handler)});
    return {};
}

util::Status HotkeyWindow::unregister_here() {
    std::string failed;
    for (const auto& [id, entry] : entries_) {
        // One failure does not end the loop: the remaining ids are still unregistered, and the
        // first error is the one reported.
        if (!UnregisterHotKey(window_, id) && failed.empty())
            failed = fmt::format("UnregisterHotKey failed: {}", error_text(GetLastError()));
    }
    entries_.clear();
    hold_.clear();
    if (polling_) {
        KillTimer(window_, kPollTimer);
        polling_ = false;
    }
    if (!failed.empty()) return util::fail(std::move(failed));
    return {};
}

void HotkeyWindow::on_hotkey(int id) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    if (!hold_.press(id, found->second.accelerator.key)) return;
    // One timer serves all held shortcuts. If SetTimer fails, polling_ stays false and the next
    // accepted press tries again.
    if (!polling_) polling_ = SetTimer(window_, kPollTimer, kReleasePollMs, nullptr) != 0;
    // A copy: the handler may remove every shortcut, this one included.
    auto handler = found->second.handler;
    if (handler) handler(desktop::ShortcutState::Pressed);
}

void HotkeyWindow::on_poll() {
    for (const int id : hold_.poll(key_down)) {
        auto found = entries_.find(id);
        // A handler called earlier in this loop may have removed the shortcuts, so each id is
        // looked up afresh.
        if (found == entries_.end()) continue;
        auto handler = found->second.handler;
        if (handler) handler(desktop::ShortcutState::Released);
    }
    // Checked after the handlers, since one of them may already have stopped the timer through
    // unregister_all.
    if (!hold_.any_held() && polling_) {
        KillTimer(window_, kPollTimer);
        polling_ = false;
    }
}

LRESULT HotkeyWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // An exception must not travel through the system's code that called the window procedure, and
    // noexcept would end the process.
    try {
        switch (message) {
        case WM_HOTKEY:
            on_hotkey(static_cast<int>(wparam));
            return 0;
        case WM_TIMER:
            if (wparam == kPollTimer) {
                on_poll();
                return 0;
            }
            break;
        case kRunOnOwner:
            (*reinterpret_cast<const std::function<void()>*>(lparam))();
            return 0;
        default:
            break;
        }
    } catch (...) {
        // A handler that throws loses this event only.
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace dunmora::desktop::windows
