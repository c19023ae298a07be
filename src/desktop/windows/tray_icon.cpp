/*
 * Keeps an icon in the notification area by way of a hidden window that receives the shell's
 * messages. create() makes the window and the icon, and add() then shows it, waiting for the
 * taskbar if need be; notifications work only after that. A click on the icon reaches handle()
 * through the window procedure, which builds a fresh popup from the current menu; the chosen
 * command number comes back as WM_COMMAND and is turned into an item id for the click handler.
 * mutex_ guards the menu, the handler and the tables that tie item ids to command numbers.
 */
#include "desktop/windows/tray_icon.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop::windows {
namespace {

constexpr wchar_t kTrayWindowClass[] = L"dunmora_tray_window";
constexpr UINT kIconUid = 1;

// A menu text shows "&" as the mark of the access key; a literal one is written twice.
std::wstring menu_text(std::string_view text) {
    std::wstring out;
    for (const wchar_t c : utf8_to_utf16(text)) {
        out += c;
        if (c == L'&') out += L'&';
    }
    return out;
}

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // The object's pointer travels in the creation parameters and is stored here. Messages before
    // this one, and those after the destructor clears the pointer, find null and get the default
    // handling. While the window is being created window_ is not set yet, which is why hwnd is
    // passed along.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* tray = reinterpret_cast<NotifyTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        return tray->handle(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_tray_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = tray_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayWindowClass;
    if (RegisterClassExW(&wc)) return true;
    // A second tray in the same process finds the class registered already, which counts as
    // success.
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

platform::RgbaImage transparent_pixel() {
    platform::RgbaImage image;
    image.width = 1;
    image.height = 1;
    image.pixels.assign(4, 0);
    return image;
}

}  // namespace

// Returns null unless there are exactly four bytes per pixel: a 2 by 3 image needs 24. The caller
// owns the icon and must release it with DestroyIcon.
HICON icon_from_rgba(const platform::RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height);  // rows top to bottom
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color || !bits) {
        if (color) DeleteObject(color);
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    // Windows wants blue first in memory, so red and blue change places: 10, 20, 30, 255 is stored
    // as 30, 20, 10, 255. Rows of 32-bit pixels have no padding, so one running index covers the
    // whole image.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        out[i + 0] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i + 0];
        out[i + 3] = image.pixels[i + 3];
    }
    // CreateIconIndirect needs a mask bitmap even when the colour bitmap carries alpha. It copies
    // both, so they are deleted below whether or not the icon was made.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    return icon;
}

util::Expected<std::shared_ptr<NotifyTray>> NotifyTray::create(const std::optional<platform::RgbaImage>& image,
                                                               NotifyTrayOptions options) {
    if (!register_tray_class()) return util::fail("tray window class: " + error_text(GetLastError()));
    std::shared_ptr<NotifyTray> tray(new NotifyTray());
    if (!options.notify) options.notify = [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };
    tray->options_ = std::move(options);
    // Registered before the window exists, so that the number is known whenever the broadcast
    // arrives.
    tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window: message-only windows do not get the taskbar's broadcast.
    tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"dunmora tray", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), tray.get());
    if (!tray->window_) return util::fail("tray window: " + error_text(GetLastError()));
    if (image) tray->icon_ = icon_from_rgba(*image);
    // Without an image, or with one that cannot be converted, an invisible pixel still holds the
    // place in the notification area.
    if (!tray->icon_) tray->icon_ = icon_from_rgba(transparent_pixel());
    return tray;
}

NotifyTray::~NotifyTray() {
    // The shell is told first, while the window and icon named in the data still exist. The
    // window's pointer is then cleared, so that the messages sent during DestroyWindow do not
    // enter an object that is going away. DestroyWindow works only on the thread that made the
    // window.
    if (added_) {
        auto data = icon_data();
        options_.notify(NIM_DELETE, &data);
    }
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (icon_) DestroyIcon(icon_);
}

// The window and kIconUid together identify the icon to the shell, so adding, changing and
// deleting all start from this same data.
NOTIFYICONDATAW NotifyTray::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kIconUid;
    data.uFlags = NIF_MESSAGE | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_;
    return data;
}

// Must run on the thread that made the window, since the wait below can only fetch that thread's
// messages. The menu and handler are stored before the icon is shown, because a click can follow
// at once.
util::Status NotifyTray::add(desktop::Menu menu, desktop::MenuClickHandler on_click) {
    {
        std::lock_guard lock(mutex_);
        menu_ = std::move(menu);
        on_click_ = std::move(on_click);
        release_gone_commands();
    }
    auto data = icon_data();
    if (options_.notify(NIM_ADD, &data)) {
        added_ = true;
        return {};
    }
    // At a start at login the taskbar may not be there yet. Its tray window's messages are
    // run here (only this window's posted ones; others wait for the loop) until it says it
    // is there or the wait is over.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options_.taskbar_wait;
    auto next_try = Clock::now() + options_.retry;
    // Only an announcement made during this wait counts; handle() sets the flag while the messages
    // below are dispatched.
    taskbar_announced_ = false;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const auto now = Clock::now();
        // An announcement brings the next try forward instead of waiting for the interval to end.
        // A failure after it is final, whereas a failed timed try just sets the next one.
        if (taskbar_announced_ || now >= next_try) {
            data = icon_data();
            if (options_.notify(NIM_ADD, &data)) {
                added_ = true;
                return {};
            }
            if (taskbar_announced_) return util::fail("Shell_NotifyIconW(NIM_ADD) failed after the taskbar was created");
            next_try = now + options_.retry;
        }
        if (now >= deadline)
            return util::fail(fmt::format("Shell_NotifyIconW(NIM_ADD) failed: no taskbar within {} s",
                                          std::chrono::duration_cast<std::chrono::seconds>(options_.taskbar_wait).count()));
        // With 300 ms to the next try and 120 ms to the deadline, the wait is 120 ms; the loop
        // then ends without another try unless the taskbar has announced itself.
        const auto until = std::min(next_try, deadline);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // The cast drops fractions, so 4.7 ms becomes 4 and the added one makes it 5; otherwise a
        // remainder below 1 ms would become a wait of zero and the loop would spin. Arriving
        // messages end the wait early.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait + 1), QS_ALLINPUT);
    }
}

util::Status NotifyTray::show_notification(std::string_view title, std::string_view body) {
    if (!added_) return util::fail("no notification-area icon");
    auto data = icon_data();
    // Replaces the flags from icon_data(), so that the icon and callback message stay as they are.
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    // Cut to the fields' sizes (they end with a null character).
    const std::wstring t = utf8_to_utf16(title), b = utf8_to_utf16(body);
    // The data starts zeroed and the last element is not written, so even a cut text ends with a
    // null: a 64-character title field takes at most 63.
    wcsncpy(data.szInfoTitle, t.c_str(), std::size(data.szInfoTitle) - 1);
    wcsncpy(data.szInfo, b.c_str(), std::size(data.szInfo) - 1);
    if (!options_.notify(NIM_MODIFY, &data)) return util::fail("Shell_NotifyIconW(NIM_MODIFY, NIF_INFO) failed");
    return {};
}

// The shell is not told, as the popup is built anew each time it opens.
void NotifyTray::set_menu(desktop::Menu menu) {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
    release_gone_commands();
}

// The caller holds mutex_. Numbers of items that are no longer in the menu are freed, while items
// that stay keep theirs, so a popup already open still maps to the right items.
void NotifyTray::release_gone_commands() {
    std::set<std::string, std::less<>> held;
    for (const auto& row : desktop::flatten(menu_))
        if (!row.id.empty()) held.insert(row.id);
    for (auto it = command_ids_.begin(); it != command_ids_.end();) {
        if (held.contains(it->first)) {
            ++it;
            continue;
        }
        // A click on the item from a menu shown before finds no item now, as the item is gone.
        command_items_.erase(it->second);
        free_commands_.insert(it->second);
        it = command_ids_.erase(it);
    }
}

// Takes mutex_ itself, so it must be called without it. An item keeps its number from one popup to
// the next. A new item gets the lowest freed number before a fresh one: if 3 and 5 are free, it
// gets 3. Reuse slows the growth of the numbers, of which WM_COMMAND returns only the low 16 bits.
UINT NotifyTray::command_id(std::string_view item_id) {
    std::lock_guard lock(mutex_);
    if (auto found = command_ids_.find(item_id); found != command_ids_.end()) return found->second;
    UINT id;
    if (!free_commands_.empty()) {
        id = *free_commands_.begin();
        free_commands_.erase(free_commands_.begin());
    } else {
        id = next_command_++;
    }
    command_ids_.emplace(std::string(item_id), id);
    command_items_.emplace(id, std::string(item_id));
    return id;
}

void NotifyTray::append_entries(HMENU menu, const std::vector<desktop::MenuEntry>& entries) {
    for (const auto& entry : entries) {
        if (const auto* item = std::get_if<desktop::MenuItemRef>(&entry)) {
            if (!*item) continue;
            UINT flags = MF_STRING;
            if ((*item)->checked()) flags |= MF_CHECKED;
            if (!(*item)->enabled()) flags |= MF_GRAYED;
            AppendMenuW(menu, flags, command_id((*item)->id()), menu_text((*item)->text()).c_str());
        } else if (std::holds_alternative<desktop::MenuSeparator>(entry)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (const auto& sub = std::get<desktop::SubmenuRef>(entry)) {
            HMENU popup = CreatePopupMenu();
            if (!popup) continue;
            append_entries(popup, sub->entries);
            // Once attached, the submenu belongs to its parent and is destroyed with it; only one
            // that could not be attached has to be destroyed here.
            if (!AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), menu_text(sub->text).c_str()))
                DestroyMenu(popup);
        }
    }
}

HMENU NotifyTray::build_popup() {
    desktop::Menu menu;
    {
        // The menu is copied and the lock released before the rows are added, because command_id()
        // locks mutex_ for each item.
        std::lock_guard lock(mutex_);
        menu = menu_;
    }
    HMENU popup = CreatePopupMenu();
    if (popup) append_entries(popup, menu.entries);
    return popup;
}

void NotifyTray::show_popup() {
    HMENU popup = build_popup();
    if (!popup) return;
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while its window is in front.
    SetForegroundWindow(window_);
    // Blocks until the menu closes, running messages meanwhile. The choice is not returned here
    // but arrives at the window as WM_COMMAND.
    TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    // An empty message after the menu makes Windows finish the switch to this window; without it
    // the next popup may close as soon as it opens.
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(popup);
}

LRESULT NotifyTray::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    try {
        if (message == kTrayCallbackMessage) {
            const UINT event = LOWORD(lparam);
            if (event == WM_LBUTTONUP || event == WM_RBUTTONUP || event == WM_CONTEXTMENU) show_popup();
            return 0;
        }
        // A high word of 0 marks a menu command, and the low word is the number given by
        // command_id().
        if (message == WM_COMMAND && HIWORD(wparam) == 0) {
            desktop::MenuClickHandler on_click;
            std::string item_id;
            {
                // The id and handler are copied out and the lock released before the call, so the
                // handler may itself call set_menu() without a deadlock.
                std::lock_guard lock(mutex_);
                auto found = command_items_.find(LOWORD(wparam));
                if (found == command_items_.end()) return 0;
                item_id = found->second;
                on_click = on_click_;
            }
            if (on_click) on_click(item_id);
            return 0;
        }
        // A failed registration leaves 0, which is also the value of the WM_NULL that show_popup()
        // posts, so 0 must not match.
        if (taskbar_created_ != 0 && message == taskbar_created_) {
            // The taskbar was started anew (explorer restarted): its icons are gone. Before the
            // first add succeeded, add() is waiting for just this.
            if (added_) {
                auto data = icon_data();
                options_.notify(NIM_ADD, &data);
            } else {
                taskbar_announced_ = true;
            }
            return 0;
        }
    } catch (...) {
        // Out of memory while drawing the menu or handling a click: this event is lost.
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace dunmora::desktop::windows
