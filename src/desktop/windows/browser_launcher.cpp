// Edge located through its "App Paths" registration (the user's, then the machine's), started
// with CreateProcessW; its window found and closed by process id, and kept in its shape by
// a window-event hook on that process; the default browser via ShellExecuteW.
#include <windows.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/windows/browser_launcher.hpp"
#include "desktop/windows/error_text.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"

namespace dunmora::desktop::windows {
namespace {

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
constexpr std::string_view kLauncherTarget = "dunmora_lib::desktop::windows::browser";
// To the keeper's thread: the page reported its viewport (wParam, lParam: width, height).
constexpr UINT kViewportMessage = WM_APP + 1;

// The value as it is written: RegGetValueW takes REG_EXPAND_SZ only together with
// RRF_NOEXPAND (anything else is ERROR_INVALID_PARAMETER); the expansion is ours.
std::optional<std::wstring> app_path_value(HKEY root) {
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD type = 0, bytes = 0;
    if (RegGetValueW(root, kEdgeAppPath, nullptr, kFlags, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, kEdgeAppPath, nullptr, kFlags, &type, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (type != REG_EXPAND_SZ) return value;
    const DWORD needed = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring expanded(needed, L'\0');
    if (ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed) == 0) return std::nullopt;
    expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
    return expanded;
}

std::optional<std::filesystem::path> registered_edge(HKEY root) {
    auto value = app_path_value(root);
    if (!value) return std::nullopt;
    if (value->size() >= 2 && value->front() == L'"' && value->back() == L'"') *value = value->substr(1, value->size() - 2);
    if (value->empty()) return std::nullopt;
    const DWORD attributes = GetFileAttributesW(value->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return std::filesystem::path(*value);
}

// A visible top-level window that no other window owns: a browser's own window.
bool is_main_window_of(HWND hwnd, DWORD pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    return owner == pid && IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == nullptr &&
           GetAncestor(hwnd, GA_ROOT) == hwnd;
}

// The browser's app window: one of its own windows with a title bar (its menus, pop-ups and
// tooltips have none).
bool is_app_window_of(HWND hwnd, DWORD pid) {
    if (!is_main_window_of(hwnd, pid)) return false;
    const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const auto extended = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    return (style & WS_CAPTION) == WS_CAPTION && (style & WS_CHILD) == 0 && (extended & WS_EX_TOOLWINDOW) == 0;
}

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK find_process_windows(HWND hwnd, LPARAM param) noexcept {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    if (is_main_window_of(hwnd, search->pid)) search->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> process_windows(DWORD pid) {
    WindowSearch search{pid, {}};
    if (pid != 0) EnumWindows(find_process_windows, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bridge::PixelRect pixel_rect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

std::optional<bridge::WindowFacts> window_facts(HWND hwnd) {
    bridge::WindowFacts facts;
    RECT outer{}, client{};
    if (!GetWindowRect(hwnd, &outer) || !GetClientRect(hwnd, &client)) return std::nullopt;
    facts.outer = pixel_rect(outer);
    facts.client_width = client.right - client.left;
    facts.client_height = client.bottom - client.top;
    facts.style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    facts.maximized = IsZoomed(hwnd) != FALSE;
    facts.minimized = IsIconic(hwnd) != FALSE;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    UINT dpi_x = 96, dpi_y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
    facts.dpi = dpi_x;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) facts.work_area = pixel_rect(info.rcWork);
    return facts;
}

// Gives the window its shape around the page, with the browser's chrome inside its client
// area; the style goes first, since it changes the frame that the size is measured against.
// Brings the window to `shape`: its first size when `first`, else its minimum or fixed size.
// A first shaping returns the rectangle the window had once it got its first size. Only the
// pass that sets the first size is a first one: a window the user resizes between the passes
// (a drag the moment the window shows) is brought to its minimum, not back to its first size.
std::optional<bridge::PixelRect> shape_window(HWND hwnd, const bridge::WindowShape& shape,
                                              const bridge::BrowserChrome& chrome, bool first) {
    std::optional<bridge::PixelRect> given;
    for (int pass = 0; pass < 3; ++pass) {
        auto facts = window_facts(hwnd);
        if (!facts) break;
        facts->chrome = chrome;
        const auto fix = bridge::window_fix(shape, *facts, first);
        if (fix.empty()) {
            if (first) given = facts->outer;  // it has its first size already
            break;
        }
        if (fix.style) {
            SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(*fix.style));
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
            continue;
        }
        if (fix.restore) {
            ShowWindow(hwnd, SW_RESTORE);
            continue;
        }
        const auto& r = *fix.outer;
        SetWindowPos(hwnd, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        if (first) {
            RECT now{};
            given = GetWindowRect(hwnd, &now) ? pixel_rect(now) : r;
            first = false;
        }
    }
    return given;
}

// Keeps the top-level windows of one process in their shape, on a thread of its own whose
// message loop receives the process's window events: a window gets its first size when it
// shows, and after any change of its place or size (the end of a drag, a maximise, the
// browser's own restyle) it is brought back to its minimum, fixed size or style. Once its
// page has reported its viewport, the browser's chrome inside the client area is added to
// each of these sizes (to the first one only while the window still has it).
class WindowKeeper {
public:
    WindowKeeper(DWORD pid, const bridge::WindowShape& shape, std::chrono::milliseconds look_interval)
        : pid_(pid), shape_(shape), look_interval_(look_interval) {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = log::spawn_guarded("dunmora-browser-window", [this, ready] { run(ready); });
        if (ready) {
            WaitForSingleObject(ready, INFINITE);
            CloseHandle(ready);
        }
    }
    ~WindowKeeper() {
        if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        if (thread_.joinable()) thread_.join();
    }
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;
    // The process has shown its app window (from any thread).
    bool saw_window() const { return saw_window_; }
    // The page in the window reported its viewport in physical pixels (from any thread).
    void report_viewport(long width, long height) {
        if (thread_id_ != 0 && width > 0 && height > 0)
            PostThreadMessageW(thread_id_, kViewportMessage, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
    }

private:
    void run(HANDLE ready) {
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here
        thread_id_ = GetCurrentThreadId();
        current_ = this;
        constexpr DWORD kFlags = WINEVENT_OUTOFCONTEXT;
        HWINEVENTHOOK sizing = SetWinEventHook(EVENT_SYSTEM_MOVESIZESTART, EVENT_SYSTEM_MOVESIZEEND, nullptr,
                                               &WindowKeeper::on_event, pid_, 0, kFlags);
        HWINEVENTHOOK objects =
            SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_LOCATIONCHANGE, nullptr, &WindowKeeper::on_event, pid_, 0, kFlags);
        if (!sizing || !objects) log::warn(kLauncherTarget, "browser window events unavailable: " + error_text(GetLastError()));
        // And a look at the windows every little while: a change the system reports with no
        // event (Wine reports neither a show nor a move) is caught all the same.
        const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(look_interval_.count()), nullptr);
        if (ready) SetEvent(ready);
        sweep();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr) sweep();
            else if (msg.message == kViewportMessage && msg.hwnd == nullptr)
                learn_chrome(static_cast<long>(msg.wParam), static_cast<long>(msg.lParam));
            else DispatchMessageW(&msg);
        }
        if (timer) KillTimer(nullptr, timer);
        if (sizing) UnhookWinEvent(sizing);
        if (objects) UnhookWinEvent(objects);
        current_ = nullptr;
    }

    static void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) noexcept {
        if (!current_ || !hwnd || object != OBJID_WINDOW || child != CHILDID_SELF) return;
        try {
            current_->handle(event, hwnd);
        } catch (...) {
            log::report_panic(std::current_exception(), "dunmora-browser-window");
        }
    }

    void handle(DWORD event, HWND hwnd) {
        if (event == EVENT_SYSTEM_MOVESIZESTART) {
            dragged_.insert(hwnd);
            return;
        }
        if (event == EVENT_SYSTEM_MOVESIZEEND) {
            dragged_.erase(hwnd);
            keep(hwnd, true);
            return;
        }
        if (dragged_.count(hwnd)) return;  // the user is still dragging: the end decides
        if (event == EVENT_OBJECT_HIDE || event == EVENT_OBJECT_DESTROY) return;
        keep(hwnd);
    }

    // Every window of the process but one the user is dragging.
    void sweep() {
        for (HWND hwnd : process_windows(pid_))
            if (!dragged_.count(hwnd)) keep(hwnd);
    }

    // The first app window of the process is the one kept; another one (a second window the
    // browser opens) only once that one is gone. A window first seen at the end of the user's
    // drag (quicker than the look at the windows) has the user's size: it gets its minimum,
    // not its first size.
    void keep(HWND hwnd, bool drag_ended = false) {
        if (!is_app_window_of(hwnd, pid_)) return;
        if (target_ && target_ != hwnd && IsWindow(target_)) return;
        const bool adopted = target_ != hwnd;
        if (adopted) {
            // A new window: what its page reported before the window was seen, else nothing.
            chrome_ = std::exchange(early_chrome_, bridge::BrowserChrome{});
            given_.reset();
        }
        target_ = hwnd;
        saw_window_ = true;
        shape(hwnd, shape_, adopted && !drag_ended);
    }

    // Shapes the target; after a first fix, its rectangle is the one the program gave it.
    void shape(HWND hwnd, const bridge::WindowShape& wanted, bool first) {
        const auto given = shape_window(hwnd, wanted, chrome_, first);
        if (first && given) given_ = given;
    }

    // The target with a chrome newly learnt: its first size again while it still has the one
    // the program gave it, else its minimum or fixed size.
    void refit(HWND hwnd, const bridge::WindowFacts& facts) {
        const auto again = given_ ? bridge::first_shape_again(shape_, *given_, facts) : std::nullopt;
        if (again) shape(hwnd, *again, true);
        else shape(hwnd, shape_, false);
    }

    // The chrome is what the client area has now beyond the page's viewport. Logged once the
    // window has it.
    void learn_chrome(long viewport_width, long viewport_height) {
        HWND hwnd = target_ && IsWindow(target_) ? target_ : nullptr;
        if (!hwnd) {
            // A page quicker than the look at the windows: its window, not seen yet.
            for (HWND w : process_windows(pid_)) {
                if (!is_app_window_of(w, pid_)) continue;
                hwnd = w;
                break;
            }
        }
        if (!hwnd) return;
        const auto facts = window_facts(hwnd);
        if (!facts) return;
        const auto chrome =
            bridge::chrome_from_viewport(facts->client_width, facts->client_height, viewport_width, viewport_height);
        if (!chrome) {
            log::warn(kLauncherTarget, fmt::format("browser window: a page viewport of {} x {} in a client area of {} x {} "
                                                   "ignored",
                                                   viewport_width, viewport_height, facts->client_width, facts->client_height));
            return;
        }
        if (hwnd == target_ && *chrome == chrome_) return;
        if (hwnd != target_) {
            // Not seen yet: its first fix takes the chrome in.
            early_chrome_ = *chrome;
            if (!dragged_.count(hwnd)) keep(hwnd);
        } else {
            chrome_ = *chrome;
            if (!dragged_.count(hwnd)) refit(hwnd, *facts);  // while the user drags, the drag's end fits it
        }
        log::info(kLauncherTarget, fmt::format("browser window: the browser's own strip in the client area is {} x {}",
                                               chrome->width, chrome->height));
    }

    static thread_local WindowKeeper* current_;
    DWORD pid_;
    bridge::WindowShape shape_;
    std::chrono::milliseconds look_interval_;
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    HWND target_ = nullptr;
    // The target's chrome, and its rectangle after its first fix.
    bridge::BrowserChrome chrome_;
    std::optional<bridge::PixelRect> given_;
    bridge::BrowserChrome early_chrome_;  // reported for a window not seen yet
    std::atomic<bool> saw_window_{false};
    std::set<HWND> dragged_;
};

thread_local WindowKeeper* WindowKeeper::current_ = nullptr;

class WindowsBrowserLauncher final : public bridge::BrowserLauncher {
public:
    explicit WindowsBrowserLauncher(std::chrono::milliseconds look_interval) : look_interval_(look_interval) {}
    ~WindowsBrowserLauncher() override { release(); }

    std::optional<std::filesystem::path> find_edge() override {
        if (auto user = registered_edge(HKEY_CURRENT_USER)) return user;
        return registered_edge(HKEY_LOCAL_MACHINE);
    }

    std::optional<bridge::PixelRect> work_area() override {
        RECT area{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
        HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        UINT dpi_x = 96, dpi_y = 96;
        if (FAILED(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
        auto logical = [dpi_x](long v) { return static_cast<long>(MulDiv(v, 96, static_cast<int>(dpi_x))); };
        const auto r = pixel_rect(area);
        return bridge::PixelRect{logical(r.x), logical(r.y), logical(r.width), logical(r.height)};
    }

    util::Status start_process(const std::filesystem::path& program, const std::string& command_line,
                               const bridge::WindowShape& shape) override {
        std::wstring line = utf8_to_utf16(command_line);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Suspended until its windows are watched: none can show unseen.
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                            &pi))
            return util::fail("CreateProcessW failed: " + error_text(GetLastError()));
        release();
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        try {
            keeper_ = std::make_unique<WindowKeeper>(pid_, shape, look_interval_);
        } catch (const std::system_error& e) {
            log::warn(kLauncherTarget, std::string("browser window not kept in shape: ") + e.what());
        }
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        return {};
    }

    bool process_running() override { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    void page_viewport(long width, long height) override {
        if (keeper_) keeper_->report_viewport(width, height);
    }

    bool bring_to_front() override {
        if (!process_) return false;
        const auto windows = process_windows(pid_);
        if (windows.empty()) return false;
        HWND window = windows.front();
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
        return true;
    }

    bool close_windows() override { return process_running() && ask_to_close() > 0; }

    bool wait_closed(std::chrono::milliseconds limit) override {
        if (!process_) return true;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The process ends, or at least its windows go (a browser may stay in the background
        // for a while); then the rest of the time for the process itself, so that a new start
        // after it does not hand its window to the old process. A browser still starting
        // has its window asked to close as soon as it shows.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return asked_.empty() ? end_still_starting() : process_windows(pid_).empty();
            const DWORD step = static_cast<DWORD>(std::min<long long>(left.count(), 25));
            if (WaitForSingleObject(process_, step) != WAIT_TIMEOUT) return true;
            if (ask_to_close() > 0 || !process_windows(pid_).empty()) continue;
            if (asked_.empty()) {
                // No window now and none asked: the user closed it before (nothing to wait
                // for), or it has not shown yet.
                if (keeper_ && keeper_->saw_window()) return true;
                continue;
            }
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            WaitForSingleObject(process_, static_cast<DWORD>(std::max<long long>(rest.count(), 0)));
            return true;
        }
    }

    util::Status open_default_browser(const std::string& url) override {
        const std::wstring wide = utf8_to_utf16(url);
        const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return util::fail("ShellExecuteW failed: " + error_text(GetLastError()));
        return {};
    }

private:
    // The wait ran out before the browser showed a window: nothing would close the window it
    // shows later, once this program has ended. The browser was started for this program's
    // window alone (its own profile) and shows nothing yet, so it is ended instead.
    bool end_still_starting() {
        if (!TerminateProcess(process_, 1)) {
            log::warn(kLauncherTarget, "browser: could not end a browser still starting: " + error_text(GetLastError()));
            return false;
        }
        WaitForSingleObject(process_, 250);
        log::info(kLauncherTarget, "browser: ended a browser that had shown no window by the end of the wait");
        return true;
    }

    // Asks each window of the process not asked before to close, as its close button would;
    // the number asked now.
    int ask_to_close() {
        int asked = 0;
        for (HWND hwnd : process_windows(pid_))
            if (asked_.insert(hwnd).second && PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++asked;
        return asked;
    }

    void release() {
        asked_.clear();
        keeper_.reset();
        if (process_) CloseHandle(process_);
        process_ = nullptr;
        pid_ = 0;
    }
    std::chrono::milliseconds look_interval_;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    std::unique_ptr<WindowKeeper> keeper_;
    std::set<HWND> asked_;  // the windows asked to close
};

struct CloseRequest {
    DWORD pid;
    int asked = 0;
};

BOOL CALLBACK close_process_window(HWND hwnd, LPARAM param) noexcept {
    auto* request = reinterpret_cast<CloseRequest*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != request->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    if (PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++request->asked;
    return TRUE;
}

}  // namespace

std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher(std::chrono::milliseconds look_interval) {
    return std::make_unique<WindowsBrowserLauncher>(look_interval);
}

int close_process_windows(unsigned long process_id) {
    if (process_id == 0) return 0;
    CloseRequest request{static_cast<DWORD>(process_id)};
    EnumWindows(close_process_window, reinterpret_cast<LPARAM>(&request));
    return request.asked;
}

}  // namespace dunmora::desktop::windows
