// Edge located through its "App Paths" registration (the user's, then the machine's), started
// with CreateProcessW; the page's window found and closed in the process that owns the
// profile folder (which a start may hand over to), and kept in its shape by a window-event
// hook on that process; the default browser via ShellExecuteW.
#include <windows.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/windows/browser_launcher.hpp"
#include "desktop/windows/error_text.hpp"
#include "log/log.hpp"
#include "log/owned_thread.hpp"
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

}  // namespace

std::optional<bridge::WindowFacts> browser_window_facts(HWND hwnd) {
    bridge::WindowFacts facts;
    // One call for both rectangles (and the style): GetWindowRect and then GetClientRect may
    // fall on either side of a change of the window's size.
    WINDOWINFO window{};
    window.cbSize = sizeof window;
    if (!GetWindowInfo(hwnd, &window)) return std::nullopt;
    facts.outer = pixel_rect(window.rcWindow);
    facts.client_width = window.rcClient.right - window.rcClient.left;
    facts.client_height = window.rcClient.bottom - window.rcClient.top;
    facts.style = static_cast<std::uint32_t>(window.dwStyle);
    facts.maximized = (window.dwStyle & WS_MAXIMIZE) != 0;
    facts.minimized = (window.dwStyle & WS_MINIMIZE) != 0;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    UINT dpi_x = 96, dpi_y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
    facts.dpi = dpi_x;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) facts.work_area = pixel_rect(info.rcWork);
    return facts;
}

namespace {

// How long a call that must wait for the browser's window may wait for it: a window that
// does not answer within this is left as it is until the next look.
constexpr UINT kAnswerLimitMs = 250;
// A change asked of the browser's window (it is applied by the browser's own thread, when it
// gets to it): later looks leave the window alone until it has it, or for at most this long.
constexpr std::chrono::milliseconds kChangeOnItsWay{1000};
// How long the keeper's thread may take to start.
constexpr std::chrono::milliseconds kKeeperStartLimit{5000};
static_assert(kBrowserWindowKeeperEndLimit >= 4 * std::chrono::milliseconds(kAnswerLimitMs),
              "a keeper inside an ordinary look at the window is not taken for one caught in a hung browser");

// Chromium's mark of the process that owns a profile folder: a message-only window of this
// class titled with the folder's path. A second start with that folder finds it, hands its
// command line over to that process and ends, and that process opens the window.
constexpr const wchar_t* kProfileOwnerClass = L"Chrome_MessageWindow";

// The running process that owns the profile folder; 0 when none does.
DWORD profile_owner(const std::wstring& profile) {
    if (profile.empty()) return 0;
    HWND mark = FindWindowExW(HWND_MESSAGE, nullptr, kProfileOwnerClass, profile.c_str());
    DWORD pid = 0;
    if (mark) GetWindowThreadProcessId(mark, &pid);
    return pid;
}

// A handle closed with its last owner: the launcher's started process, which a keeper's thread
// let go at its end may look at after the launcher has gone.
using SharedHandle = std::shared_ptr<void>;

SharedHandle share_handle(HANDLE handle) {
    return SharedHandle(handle, [](HANDLE h) { CloseHandle(h); });
}

// The process whose windows show the program's pages of one profile folder: the process that
// owns the folder (the one started, or an older one the start handed over to), else the one
// started while it still runs (before it has taken the folder); 0 when neither runs.
struct PageProcess {
    std::wstring profile;
    SharedHandle started;
    DWORD started_pid = 0;

    DWORD current() const {
        if (const DWORD owner = profile_owner(profile)) return owner;
        if (started && WaitForSingleObject(started.get(), 0) == WAIT_TIMEOUT) return started_pid;
        return 0;
    }
};

// The window answers its messages (within the bound). The caller's own windows get nothing
// meanwhile.
bool answers(HWND hwnd) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, kAnswerLimitMs,
                               &result) != 0;
}

// Ends the browser whose window this is: its thread stopped answering while a call into the
// window waited for it.
bool end_browser_of(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = pid ? OpenProcess(PROCESS_TERMINATE, FALSE, pid) : nullptr;
    const bool ended = process && TerminateProcess(process, 1);
    if (ended)
        log::warn(kLauncherTarget, "browser: ended a browser whose window stopped answering");
    else
        log::warn(kLauncherTarget,
                  "browser: could not end a browser whose window stopped answering: " + error_text(GetLastError()));
    if (process) CloseHandle(process);
    return ended;
}

// The frame a style gives a window beyond its client area, at this DPI (at the system's DPI
// where the system cannot say it per DPI: before Windows 10 1607).
SIZE frame_of(std::uint32_t style, DWORD extended, unsigned dpi) {
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    RECT r{0, 0, 100, 100};
    if (!adjust_for_dpi || !adjust_for_dpi(&r, style, FALSE, extended, dpi)) {
        r = RECT{0, 0, 100, 100};
        AdjustWindowRectEx(&r, style, FALSE, extended);
    }
    return {(r.right - r.left) - 100, (r.bottom - r.top) - 100};
}

// What one shaping asked of the window.
struct ShapeStep {
    bool asked = false;                      // a change is on its way to the window
    std::optional<bridge::PixelRect> outer;  // the rectangle asked for
    bool restore = false;                    // a restore from the maximised state was asked
    // A first shaping: the window's rectangle with its first size.
    std::optional<bridge::PixelRect> first;
};

// Gives the window its shape around the page, with the browser's chrome inside its client
// area: its first size when `first`, else its minimum or fixed size. Every change goes to the
// browser's thread without waiting for it (SWP_ASYNCWINDOWPOS, ShowWindowAsync); the style,
// which has no such call, only once the window has just answered. A new style changes the
// frame, which the size is measured against: the size asked with it is for the frame the new
// style gives. A first shaping says the rectangle the window has with its first size.
// `set_style(hwnd, style)` makes the style change, a call that waits for the browser's thread.
// `still_ours()`, asked after the look and before any change, says whether the look may be
// acted on: a user's drag the look saw may have its events still on their way.
template <class SetStyle, class StillOurs>
ShapeStep shape_window(HWND hwnd, const bridge::WindowShape& shape, const bridge::BrowserChrome& chrome, bool first,
                       SetStyle&& set_style, StillOurs&& still_ours) {
    ShapeStep step;
    auto facts = browser_window_facts(hwnd);
    if (!facts) return step;
    facts->chrome = chrome;
    auto fix = bridge::window_fix(shape, *facts, first);
    if (fix.empty()) {
        if (first) step.first = facts->outer;  // it has its first size already
        return step;
    }
    if (!still_ours()) return step;
    constexpr UINT kAsync = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS;
    UINT frame_changed = 0;
    if (fix.style) {
        if (!answers(hwnd)) return step;
        const auto extended = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        const SIZE before = frame_of(facts->style, extended, facts->dpi);
        const SIZE after = frame_of(*fix.style, extended, facts->dpi);
        set_style(hwnd, static_cast<LONG_PTR>(*fix.style));
        frame_changed = SWP_FRAMECHANGED;
        // The window as it will be with its new frame: the same rectangle, the client area
        // grown by what the frame lost.
        facts->style = *fix.style;
        facts->client_width += before.cx - after.cx;
        facts->client_height += before.cy - after.cy;
        fix = bridge::window_fix(shape, *facts, first);
    }
    step.asked = true;
    if (fix.restore) {
        if (frame_changed) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, frame_changed | SWP_NOMOVE | SWP_NOSIZE | kAsync);
        ShowWindowAsync(hwnd, SW_RESTORE);
        step.restore = true;
        return step;
    }
    if (fix.outer) {
        const auto& r = *fix.outer;
        SetWindowPos(hwnd, nullptr, r.x, r.y, r.width, r.height, frame_changed | kAsync);
        step.outer = r;
    } else {
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, frame_changed | SWP_NOMOVE | SWP_NOSIZE | kAsync);
        step.outer = facts->outer;
    }
    if (first) step.first = step.outer;
    return step;
}

// Keeps the program's page window of one profile folder in its shape, on a thread of its own
// whose message loop receives the window events of the process that shows it: a window gets
// its first size when it shows, and after any change of its place or size (the end of a drag,
// a maximise, the browser's own restyle) it is brought back to its minimum, fixed size or
// style. Once its page has reported its viewport, the browser's chrome inside the client area
// is added to each of these sizes (to the first one only while the window still has it).
// Windows the process had before the start are not the page's: they are left over (from an
// earlier run of the program, or a window of this one still closing) and are asked to close
// once the page's window shows. The thread ends when the browser has ended, or when it is
// told to stop. Everything the thread uses is in here, which the thread shares with its
// owner: a thread let go at the owner's end goes on safely until it sees the stop.
class Keeping {
public:
    Keeping(PageProcess process, std::set<HWND> left_over, const bridge::WindowShape& shape,
            std::chrono::milliseconds look_interval, std::function<void()> on_start)
        : process_(std::move(process)),
          left_over_(std::move(left_over)),
          shape_(shape),
          look_interval_(look_interval),
          on_start_(std::move(on_start)) {}
    Keeping(const Keeping&) = delete;
    Keeping& operator=(const Keeping&) = delete;

    // The body of the keeper's thread.
    void run() {
        struct Finished {
            Keeping& keeping;
            ~Finished() {
                {
                    std::lock_guard lock(keeping.mutex_);
                    keeping.finished_ = true;
                    keeping.thread_id_ = 0;
                }
                keeping.changed_.notify_all();
            }
        } finished{*this};
        if (on_start_) on_start_();
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here
        {
            // From here a stop is told by WM_QUIT; one told before is seen now.
            std::lock_guard lock(mutex_);
            thread_id_ = GetCurrentThreadId();
            if (stop_) return;
        }
        current_ = this;
        watch(process_.current());
        // And a look at the windows every little while: a change the system reports with no
        // event (Wine reports neither a show nor a move) is caught all the same.
        const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(look_interval_.count()), nullptr);
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        changed_.notify_all();
        sweep();
        while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr) sweep();
            else if (msg.message == kViewportMessage && msg.hwnd == nullptr)
                learn_chrome(static_cast<long>(msg.wParam), static_cast<long>(msg.lParam));
            else DispatchMessageW(&msg);
        }
        if (timer) KillTimer(nullptr, timer);
        watch(0);
        current_ = nullptr;
    }

    // Waits at most `limit` until the thread watches the browser's windows (or has ended).
    bool wait_running(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return running_ || finished_; });
    }

    // Tells the thread to stop, whether it has started yet or not.
    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    }

    enum class End { ended, browser_ended, running };
    // After stop(): waits at most `limit` for the thread to end. A thread caught in a call
    // into the browser's window for `limit` (from the call's start, so that the time it spent
    // there before the stop counts) while the window does not answer within the answer bound
    // either, and still inside that same call once the window has failed to answer, is caught
    // in a hung browser: the browser is ended, which ends the call. A thread that is merely
    // slow (not scheduled, or in an ordinary look at a window that answers) is never taken for
    // one; nor is a browser that let the call go while it was asked, and is then busy with
    // its next message: nothing of ours waits on it any more.
    End await_end(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<std::uint64_t> checked;  // the call whose window was asked
        for (;;) {
            if (finished_) return End::ended;
            const auto now = std::chrono::steady_clock::now();
            auto wake = deadline;
            if (calling_ && call_ != checked) {
                const auto stuck = calling_since_ + limit;
                if (now >= stuck) {
                    const HWND hwnd = calling_;
                    const std::uint64_t call = call_;
                    checked = call;
                    lock.unlock();
                    const bool answered = answers(hwnd);
                    lock.lock();
                    // Ended under the lock: the thread cannot leave the call between the
                    // look and the end.
                    if (!answered && calling_ && call_ == call && end_browser_of(hwnd)) return End::browser_ended;
                    continue;
                }
                wake = std::min(wake, stuck);
            }
            if (now >= deadline) return End::running;
            changed_.wait_until(lock, wake);
        }
    }

    // The page's window has shown (from any thread).
    bool saw_window() const { return saw_window_; }
    // The page in the window reported its viewport in physical pixels (from any thread).
    void report_viewport(long width, long height) {
        std::lock_guard lock(mutex_);
        if (thread_id_ != 0 && width > 0 && height > 0)
            PostThreadMessageW(thread_id_, kViewportMessage, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
    }

private:
    // A change of the window's style: the one call into the browser's window that waits for
    // the browser's thread without a bound. The end tells a hung browser by it.
    void set_style(HWND hwnd, LONG_PTR style) {
        {
            std::lock_guard lock(mutex_);
            calling_ = hwnd;
            calling_since_ = std::chrono::steady_clock::now();
            ++call_;
        }
        SetWindowLongPtrW(hwnd, GWL_STYLE, style);
        std::lock_guard lock(mutex_);
        calling_ = nullptr;
    }

    // The window events of this process from now on (0: none).
    void watch(DWORD pid) {
        if (pid == watched_) return;
        for (HWINEVENTHOOK& hook : hooks_) {
            if (hook) UnhookWinEvent(hook);
            hook = nullptr;
        }
        watched_ = pid;
        dragged_.clear();
        if (pid == 0) return;
        constexpr DWORD kFlags = WINEVENT_OUTOFCONTEXT;
        hooks_[0] = SetWinEventHook(EVENT_SYSTEM_MOVESIZESTART, EVENT_SYSTEM_MOVESIZEEND, nullptr, &Keeping::on_event,
                                    pid, 0, kFlags);
        hooks_[1] =
            SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_LOCATIONCHANGE, nullptr, &Keeping::on_event, pid, 0, kFlags);
        if (!hooks_[0] || !hooks_[1])
            log::warn(kLauncherTarget, "browser window events unavailable: " + error_text(GetLastError()));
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
            drag_ended_.erase(hwnd);
            return;
        }
        if (event == EVENT_SYSTEM_MOVESIZEEND) {
            dragged_.erase(hwnd);
            if (taking_events_) {
                drag_ended_.insert(hwnd);
                return;
            }
            keep(hwnd, true);
            return;
        }
        if (taking_events_) return;  // the next look sees what it says
        if (dragged_.count(hwnd)) return;  // the user is still dragging: the end decides
        if (event == EVENT_OBJECT_HIDE || event == EVENT_OBJECT_DESTROY) return;
        keep(hwnd);
    }

    // Every window of the page's process but one the user is dragging. Once that process has
    // ended (and no other owns the profile folder), the keeper's work is done.
    void sweep() {
        const DWORD pid = process_.current();
        if (pid == 0) {
            ended_ = true;
            return;
        }
        watch(pid);
        for (HWND hwnd : process_windows(pid))
            if (!dragged_.count(hwnd)) keep(hwnd);
    }

    bool page_window(HWND hwnd) const { return !left_over_.count(hwnd) && is_app_window_of(hwnd, watched_); }

    // The first app window of the page is the one kept; another one (a second window the
    // browser opens) only once that one is gone. A window first seen at the end of the user's
    // drag (quicker than the look at the windows) has the user's size: it gets its minimum,
    // not its first size.
    void keep(HWND hwnd, bool drag_ended = false) {
        if (!page_window(hwnd)) return;
        if (target_ && target_ != hwnd && IsWindow(target_)) return;
        if (target_ != hwnd) {
            // A new window: what its page reported before the window was seen, else nothing.
            chrome_ = std::exchange(early_chrome_, bridge::BrowserChrome{});
            given_.reset();
            first_owed_ = true;
            on_its_way_.reset();
        }
        if (drag_ended) {
            first_owed_ = false;  // the user's size now
            on_its_way_.reset();
        }
        target_ = hwnd;
        saw_window_ = true;
        close_left_over();
        shape(hwnd, shape_, first_owed_);
    }

    // The page's window shows: the windows left over beside it are asked to close, once.
    void close_left_over() {
        if (left_over_asked_ || left_over_.empty()) return;
        left_over_asked_ = true;
        int asked = 0;
        for (HWND hwnd : left_over_)
            if (IsWindow(hwnd) && PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++asked;
        if (asked > 0)
            log::info(kLauncherTarget, fmt::format("browser window: asked {} window(s) of the profile left over from before "
                                                   "to close",
                                                   asked));
    }

    // Shapes the target, unless a change asked before is still on its way to it; after a
    // first fix, its rectangle is the one the program gave it.
    void shape(HWND hwnd, const bridge::WindowShape& wanted, bool first) {
        if (on_its_way_) {
            if (std::chrono::steady_clock::now() < on_its_way_->until && !arrived(hwnd, *on_its_way_)) return;
            on_its_way_.reset();
        }
        const auto step = shape_window(
            hwnd, wanted, chrome_, first, [this](HWND w, LONG_PTR style) { set_style(w, style); },
            [this, hwnd] { return no_drag_on_its_way(hwnd); });
        if (step.asked) on_its_way_ = Change{step.outer, step.restore, std::chrono::steady_clock::now() + kChangeOnItsWay};
        if (first && step.first) {
            given_ = step.first;
            first_owed_ = false;
        }
        drag_ends_noted();
    }

    // A look that found the window changed may have seen a user's drag whose events are still
    // on their way: the browser says a drag has begun before it changes the window. They are
    // taken now (only noted: what they ask is done once this shaping has given up), and a
    // window in a drag, or whose drag has ended meanwhile, is left to the drag's end.
    bool no_drag_on_its_way(HWND hwnd) {
        taking_events_ = true;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // runs the events' callbacks
        taking_events_ = false;
        if (!dragged_.count(hwnd) && !drag_ended_.count(hwnd)) return true;
        log::info(kLauncherTarget, "browser window: a drag came before the change it would have undone; the "
                                   "drag's end decides");
        return false;
    }

    // The drags that ended while their events were only noted: each end is handled now.
    void drag_ends_noted() {
        while (!drag_ended_.empty()) {
            const HWND hwnd = *drag_ended_.begin();
            drag_ended_.erase(drag_ended_.begin());
            keep(hwnd, true);
        }
    }

    // The target with a chrome newly learnt: its first size again while it still has the one
    // the program gave it, else its minimum or fixed size.
    void refit(HWND hwnd, const bridge::WindowFacts& facts) {
        on_its_way_.reset();
        const auto again = given_ ? bridge::first_shape_again(shape_, *given_, facts) : std::nullopt;
        if (again) shape(hwnd, *again, true);
        else shape(hwnd, shape_, first_owed_);
    }

    // The chrome is what the client area has now beyond the page's viewport. Logged once the
    // window has it.
    void learn_chrome(long viewport_width, long viewport_height) {
        HWND hwnd = target_ && IsWindow(target_) ? target_ : nullptr;
        if (!hwnd) {
            // A page quicker than the look at the windows: its window, not seen yet.
            for (HWND w : process_windows(watched_)) {
                if (!page_window(w)) continue;
                hwnd = w;
                break;
            }
        }
        if (!hwnd) return;
        const auto facts = browser_window_facts(hwnd);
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

    // A change asked of the window, and until when it is waited for.
    struct Change {
        std::optional<bridge::PixelRect> outer;
        bool restore = false;
        std::chrono::steady_clock::time_point until;
    };
    static bool arrived(HWND hwnd, const Change& change) {
        if (change.restore) return !IsZoomed(hwnd);
        RECT now{};
        return !change.outer || (GetWindowRect(hwnd, &now) && pixel_rect(now) == *change.outer);
    }

    static thread_local Keeping* current_;
    PageProcess process_;
    std::set<HWND> left_over_;
    bool left_over_asked_ = false;
    bridge::WindowShape shape_;
    std::chrono::milliseconds look_interval_;
    std::function<void()> on_start_;
    // Between the thread and its owner.
    std::mutex mutex_;
    std::condition_variable changed_;
    DWORD thread_id_ = 0;   // while the thread runs, once its queue exists
    bool running_ = false;  // it watches the browser's windows
    bool stop_ = false;
    bool finished_ = false;
    HWND calling_ = nullptr;  // the window of a style change in progress, since when
    std::chrono::steady_clock::time_point calling_since_;
    std::uint64_t call_ = 0;  // the style changes begun so far: the one in progress, by number
    // The thread's own.
    DWORD watched_ = 0;  // the process whose window events come in
    HWINEVENTHOOK hooks_[2] = {nullptr, nullptr};
    bool ended_ = false;
    HWND target_ = nullptr;
    bool first_owed_ = false;  // the target has not had its first size yet
    std::optional<Change> on_its_way_;
    // The target's chrome, and its rectangle after its first fix.
    bridge::BrowserChrome chrome_;
    std::optional<bridge::PixelRect> given_;
    bridge::BrowserChrome early_chrome_;  // reported for a window not seen yet
    std::atomic<bool> saw_window_{false};
    std::set<HWND> dragged_;
    bool taking_events_ = false;  // the events on their way are being taken: only noted
    std::set<HWND> drag_ended_;   // drags that ended then, handled once the shaping is over
};

thread_local Keeping* Keeping::current_ = nullptr;

// The owner of a keeper's thread. Its end is bounded whatever the thread is doing: not started
// yet, in a look at the windows, or caught in a hung browser (which is then ended).
class WindowKeeper {
public:
    WindowKeeper(PageProcess process, std::set<HWND> left_over, const bridge::WindowShape& shape,
                 std::chrono::milliseconds look_interval, std::function<void()> on_start)
        : keeping_(std::make_shared<Keeping>(std::move(process), std::move(left_over), shape, look_interval,
                                             std::move(on_start))),
          thread_("dunmora-browser-window", [keeping = keeping_] { keeping->run(); }) {
        if (!keeping_->wait_running(kKeeperStartLimit))
            log::warn(kLauncherTarget, "browser window: the keeper's thread was slow to start");
    }
    ~WindowKeeper() {
        keeping_->stop();
        const auto end = keeping_->await_end(kBrowserWindowKeeperEndLimit);
        // Once its browser was ended, the call it was caught in returns; a thread still
        // running otherwise is let go (it stops on its own once it gets to it).
        (void)thread_.join_within(end == Keeping::End::running ? std::chrono::milliseconds::zero()
                                                                 : kBrowserWindowKeeperEndLimit);
    }
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;
    bool saw_window() const { return keeping_->saw_window(); }
    void report_viewport(long width, long height) { keeping_->report_viewport(width, height); }

private:
    std::shared_ptr<Keeping> keeping_;
    log::OwnedThread thread_;
};

class WindowsBrowserLauncher final : public bridge::BrowserLauncher {
public:
    WindowsBrowserLauncher(std::chrono::milliseconds look_interval, std::function<void()> keeper_start)
        : look_interval_(look_interval), keeper_start_(std::move(keeper_start)) {}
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

    void use_profile(const std::filesystem::path& profile_dir) override { profile_ = profile_dir.wstring(); }

    util::Status start_process(const std::filesystem::path& program, const std::string& command_line,
                               const bridge::WindowShape& shape) override {
        std::wstring line = utf8_to_utf16(command_line);
        // The windows of the profile's browser before this start are not this start's: a
        // window of an earlier run, or one of this run's still closing.
        std::set<HWND> left_over;
        if (const DWORD owner = profile_owner(profile_))
            for (HWND hwnd : process_windows(owner)) left_over.insert(hwnd);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Suspended until its windows are watched: none can show unseen.
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                            &pi))
            return util::fail("CreateProcessW failed: " + error_text(GetLastError()));
        release();
        process_ = share_handle(pi.hProcess);
        pid_ = pi.dwProcessId;
        kept_ = true;
        left_over_ = left_over;
        try {
            keeper_ = std::make_unique<WindowKeeper>(page_process(), std::move(left_over), shape, look_interval_,
                                                     keeper_start_);
        } catch (const std::system_error& e) {
            log::warn(kLauncherTarget, std::string("browser window not kept in shape: ") + e.what());
        }
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        return {};
    }

    bool process_running() override { return kept_ && page_process().current() != 0; }

    bool window_open() override {
        const DWORD pid = kept_ ? page_process().current() : 0;
        if (pid == 0) return false;
        // Its window shows, or has not shown yet.
        return !page_windows(pid).empty() || (keeper_ && !keeper_->saw_window());
    }

    bool adopt_left_over() override {
        const DWORD owner = profile_owner(profile_);
        if (owner == 0) return false;
        auto windows = process_windows(owner);
        if (windows.empty()) return false;
        release();
        kept_ = true;  // nothing started: its windows are all left over, to be closed
        left_over_.insert(windows.begin(), windows.end());
        return true;
    }

    void page_viewport(long width, long height) override {
        if (keeper_) keeper_->report_viewport(width, height);
    }

    bool bring_to_front() override {
        const DWORD pid = kept_ ? page_process().current() : 0;
        const auto windows = pid ? page_windows(pid) : std::vector<HWND>{};
        if (windows.empty()) return false;
        HWND window = windows.front();
        if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
        SetForegroundWindow(window);
        return true;
    }

    bool close_windows() override { return process_running() && ask_to_close(page_process().current()) > 0; }

    bool wait_closed(std::chrono::milliseconds limit) override {
        if (!kept_) return true;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Its windows go (the browser may stay in the background for a while, or end). A
        // browser still starting has its window asked to close as soon as it shows.
        for (;;) {
            const DWORD pid = page_process().current();
            // A browser lets its profile's folder go before its last window goes: the windows
            // asked to close are waited for too.
            const bool asked_gone = std::none_of(asked_.begin(), asked_.end(),
                                                 [](HWND hwnd) { return IsWindow(hwnd) && IsWindowVisible(hwnd); });
            if (pid == 0 && asked_gone) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                if (pid == 0) return asked_gone;
                return asked_.empty() ? end_still_starting(pid) : process_windows(pid).empty();
            }
            if (pid != 0 && ask_to_close(pid) == 0 && process_windows(pid).empty()) {
                // No window now. Some were asked and are gone: closed. None was asked: the
                // user closed the page's window before (nothing to wait for), or it has not
                // shown yet.
                if (!asked_.empty() || !keeper_ || keeper_->saw_window()) return true;
            }
            Sleep(static_cast<DWORD>(std::min<long long>(left.count(), 25)));
        }
    }

    util::Status open_default_browser(const std::string& url) override {
        const std::wstring wide = utf8_to_utf16(url);
        const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return util::fail("ShellExecuteW failed: " + error_text(GetLastError()));
        return {};
    }

private:
    PageProcess page_process() const { return PageProcess{profile_, process_, pid_}; }

    // The page's windows of that process: all but those left over from before the start.
    std::vector<HWND> page_windows(DWORD pid) const {
        auto windows = process_windows(pid);
        std::erase_if(windows, [this](HWND hwnd) { return left_over_.count(hwnd) > 0; });
        return windows;
    }

    // The wait ran out before the browser showed a window: nothing would close the window it
    // shows later, once this program has ended. The browser runs for this program's windows
    // alone (its own profile) and shows none, so it is ended instead.
    bool end_still_starting(DWORD pid) {
        HANDLE process = pid == pid_ && process_ ? nullptr : OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        HANDLE target = process ? process : process_.get();
        const bool ended = target && TerminateProcess(target, 1);
        if (!ended) {
            log::warn(kLauncherTarget, "browser: could not end a browser still starting: " + error_text(GetLastError()));
        } else {
            WaitForSingleObject(target, 250);
            log::info(kLauncherTarget, "browser: ended a browser that had shown no window by the end of the wait");
        }
        if (process) CloseHandle(process);
        return ended;
    }

    // Asks each window of the process not asked before to close, as its close button would;
    // the number asked now.
    int ask_to_close(DWORD pid) {
        int asked = 0;
        for (HWND hwnd : process_windows(pid))
            if (asked_.insert(hwnd).second && PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++asked;
        return asked;
    }

    void release() {
        asked_.clear();
        keeper_.reset();
        process_.reset();
        pid_ = 0;
        kept_ = false;
        left_over_.clear();
    }
    std::chrono::milliseconds look_interval_;
    std::function<void()> keeper_start_;
    std::wstring profile_;
    SharedHandle process_;  // the process started last
    DWORD pid_ = 0;
    bool kept_ = false;  // a start, or a browser left over from before, is kept
    std::set<HWND> left_over_;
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

std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher(std::chrono::milliseconds look_interval,
                                                               std::function<void()> keeper_start) {
    return std::make_unique<WindowsBrowserLauncher>(look_interval, std::move(keeper_start));
}

int close_process_windows(unsigned long process_id) {
    if (process_id == 0) return 0;
    CloseRequest request{static_cast<DWORD>(process_id)};
    EnumWindows(close_process_window, reinterpret_cast<LPARAM>(&request));
    return request.asked;
}

}  // namespace dunmora::desktop::windows
