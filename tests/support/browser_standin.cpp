// The tests' stand-in for Edge, registered in its place through the "App Paths" key: it
// writes its command line to the file DUNMORA_STANDIN_LOG names, takes --window-size=W,H and
// --window-position=X,Y as Chromium does (the window's outer size and place in logical pixels,
// scaled by the display's DPI), opens one top-level window titled with its --app address and
// ends when its last such window is closed (WM_CLOSE). Like Chromium it keeps one process per
// profile folder (--user-data-dir): the process that owns the folder has a message-only window
// of class "Chrome_MessageWindow" titled with the folder's path; a start that finds one hands
// its command line over to that process (WM_COPYDATA) and ends at once, and that process opens
// the window, at a size of its own (not --window-size, as a browser that remembers its
// windows does). The owner lets the folder go when its last window closes; a start whose
// hand-over finds the owner gone takes the folder itself. It also plays what
// a browser or its user may do to the window, on these messages:
//   WM_APP+1 (w, h)  a drag of the sizing border down to this inner size (physical pixels),
//                    between the system's move-size start and end events
//   WM_APP+2         the browser puts back the sizing border and the maximise box
//   WM_APP+3         the browser maximises the window
//   WM_APP+4         the browser opens a pop-up of its own (a title-less 200 x 100 window
//                    titled "pop-up", as its menus and tooltips are)
// With DUNMORA_STANDIN_STRIP=N in its environment it draws, as Edge's app window does, a
// strip of its own N pixels high at the top of its client area (its title strip), and the
// page's viewport is the rest of the client area. With DUNMORA_STANDIN_DRAG=W,H the user drags
// the window down to that inner size the moment it shows (WM_APP+1 posted right after the
// show), before the program has had a look at it. With DUNMORA_STANDIN_DRAG_ON_RESIZE=W,H the
// window opens at a size of its own (not --window-size) and the user drags it down to that
// inner size while the program gives it its first size: the drag runs inside the first change
// of its size the program makes, before the program's call returns. With
// DUNMORA_STANDIN_SHOW_AFTER_MS=N it opens its window only N ms after its start, as a browser
// slow to start does. With DUNMORA_STANDIN_STAY=1 it stays running after its last window has
// closed, as a browser that keeps running in the background does (still owning its profile
// folder). With DUNMORA_STANDIN_HANG=1 it stops answering its windows' messages at the first
// change of its window's place, size or style after the window has shown (the program's
// first fix of it), as a browser that hangs does. With DUNMORA_STANDIN_ANSWER_MS=N it is a busy
// browser: what another program's call waits for (a WM_NULL, a change of the window's style) is
// answered only after N ms, and a window asked to close (WM_CLOSE) closes once no such call has
// come for N ms. With DUNMORA_STANDIN_CLOSE_GAP_MS=N its last window goes only N ms after the
// profile's folder has been let go, as a browser slow to tear its window down does. With
// DUNMORA_STANDIN_HOLD_STYLE=N it holds the program's first change of its window's style once
// the window has shown until another program asks whether the window answers (a call that
// waits for it comes in, such as the program's WM_NULL at its end); then it lets the change go
// and is busy for N ms before it answers; with DUNMORA_STANDIN_HOLD_STYLE_INSIDE=1 as well it
// stays inside the change for those N ms and lets it go only then.
// Log lines: "start PID COMMAND_LINE", "handed PID OWNER" (a start handed over to the process
// OWNER; followed by "unhanded PID" when that process went meanwhile and this one takes the
// folder itself), "opened PID" (a window opened for a start handed over), "inner PID W H" at every
// change of the inner size once the window shows (with a strip, followed by
// "viewport PID W H"), "closed PID", "idle PID" (the last window closed, the process stays),
// "hung PID", "asked PID" (a busy browser's window was asked whether it answers: WM_NULL from
// another program; with a held style change: a call came in while it was held), "held PID" (a
// change of the style is held).
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>

namespace {

constexpr wchar_t kClass[] = L"DunmoraStandinBrowser";
constexpr wchar_t kOwnerClass[] = L"Chrome_MessageWindow";
constexpr UINT kDrag = WM_APP + 1;
constexpr UINT kRestyle = WM_APP + 2;
constexpr UINT kMaximize = WM_APP + 3;
constexpr UINT kPopup = WM_APP + 4;

// A variable of the environment; empty when it is not set (or longer than any of ours).
std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

void log_line(const std::wstring& line) {
    const std::wstring path = environment(L"DUNMORA_STANDIN_LOG");
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring text = line + L"\n";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

// The value of "--NAME=" among the command line's arguments (as CommandLineToArgvW reads
// them); empty when absent.
std::wstring switch_value(const std::wstring& line, const wchar_t* name) {
    const std::wstring key = std::wstring(L"--") + name + L"=";
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
    std::wstring value;
    for (int i = 1; args && i < count; ++i) {
        const std::wstring arg = args[i];
        if (arg.compare(0, key.size(), key) == 0) {
            value = arg.substr(key.size());
            break;
        }
    }
    if (args) LocalFree(args);
    return value;
}

bool pair_value(const std::wstring& text, long& a, long& b) {
    return !text.empty() && std::swscanf(text.c_str(), L"%ld,%ld", &a, &b) == 2;
}

bool shown = false;
HWND app_window = nullptr;       // the window opened last
std::set<HWND> app_windows;      // every app window open
HWND owner_window = nullptr;     // the mark of the profile folder's owner
bool stay = false;
bool hang = false;
bool hang_armed = false;  // the next change of the window's place, size or style hangs
bool dragging = false;
bool drag_on_resize = false;  // armed once the window has shown
long resize_drag_width = 0, resize_drag_height = 0;
int strip = 0;  // the height of the browser's own strip at the top of the client area
DWORD close_gap_ms = 0;  // the time between letting the folder go and the last window going
DWORD answer_ms = 0;  // a busy browser's time for each call of another program that waits for it
std::set<HWND> closing;  // a busy browser's windows asked to close
constexpr UINT_PTR kCloseTimer = 1;
bool hold_style = false;         // the first change of the style after the show is held
bool hold_style_armed = false;
bool hold_style_inside = false;  // busy inside the change rather than after it
DWORD hold_style_busy_ms = 0;

// The program's change of the window's style, held until a call of another program comes in
// (seen in the queue, not taken from it), then let go before or after the busy time.
void hold_style_change() {
    hold_style_armed = false;
    log_line(L"held " + std::to_wstring(GetCurrentProcessId()));
    while ((HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) == 0) Sleep(5);
    log_line(L"asked " + std::to_wstring(GetCurrentProcessId()));
    if (!hold_style_inside) ReplyMessage(0);  // the caller's change returns now
    Sleep(hold_style_busy_ms);
}

int strip_from_environment() {
    const int value = static_cast<int>(std::wcstol(environment(L"DUNMORA_STANDIN_STRIP").c_str(), nullptr, 10));
    return value > 0 ? value : 0;
}

// A drag of the sizing border down to this inner size, in two steps (the last one below where
// the system would stop it), between the system's move-size start and end events.
void drag(HWND hwnd, long inner_width, long inner_height) {
    dragging = true;
    NotifyWinEvent(EVENT_SYSTEM_MOVESIZESTART, hwnd, OBJID_WINDOW, CHILDID_SELF);
    RECT outer{0, 0, static_cast<LONG>(inner_width), static_cast<LONG>(inner_height)};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0);
    RECT now{};
    GetWindowRect(hwnd, &now);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    SetWindowPos(hwnd, nullptr, 0, 0, (now.right - now.left + w) / 2, (now.bottom - now.top + h) / 2,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(hwnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    NotifyWinEvent(EVENT_SYSTEM_MOVESIZEEND, hwnd, OBJID_WINDOW, CHILDID_SELF);
    dragging = false;
}

// A window asked to close goes.
void close_window(HWND hwnd) {
    if (app_windows.count(hwnd)) {
        log_line(L"closed " + std::to_wstring(GetCurrentProcessId()));
        // The last window: the folder is let go before the window goes.
        if (app_windows.size() == 1 && !stay && owner_window) {
            DestroyWindow(owner_window);
            owner_window = nullptr;
            if (close_gap_ms > 0) Sleep(close_gap_ms);
        }
    }
    DestroyWindow(hwnd);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // What another program's call waits for: its look whether the window answers, its change
    // of the window's style.
    const bool waited_for = message == WM_NULL || message == WM_STYLECHANGING || message == WM_STYLECHANGED;
    if (answer_ms > 0 && waited_for && app_windows.count(hwnd) && InSendMessage()) {
        if (message == WM_NULL) log_line(L"asked " + std::to_wstring(GetCurrentProcessId()));
        Sleep(answer_ms);
        if (closing.count(hwnd)) SetTimer(hwnd, kCloseTimer, answer_ms, nullptr);  // busy again
    }
    if (message == WM_STYLECHANGED && hold_style_armed && app_windows.count(hwnd) && InSendMessage()) hold_style_change();
    switch (message) {
        case WM_WINDOWPOSCHANGING:
        case WM_STYLECHANGING:
            if (hang_armed && app_windows.count(hwnd)) {
                log_line(L"hung " + std::to_wstring(GetCurrentProcessId()));
                for (;;) Sleep(INFINITE);
            }
            break;
        case WM_SHOWWINDOW:
            if (wparam) shown = true;
            break;
        case WM_SIZE:
            if (app_windows.count(hwnd) && shown && wparam != SIZE_MINIMIZED) {
                log_line(L"inner " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(LOWORD(lparam)) + L" " +
                         std::to_wstring(HIWORD(lparam)));
                if (strip > 0)
                    log_line(L"viewport " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(LOWORD(lparam)) +
                             L" " + std::to_wstring(std::max(0, HIWORD(lparam) - strip)));
            }
            if (strip > 0) InvalidateRect(hwnd, nullptr, TRUE);
            if (hwnd == app_window && drag_on_resize && !dragging) {
                drag_on_resize = false;
                drag(hwnd, resize_drag_width, resize_drag_height);
            }
            break;
        case WM_PAINT: {
            if (!app_windows.count(hwnd) || strip <= 0) break;
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            RECT client{};
            GetClientRect(hwnd, &client);
            RECT band = client;
            band.bottom = std::min<LONG>(client.bottom, strip);
            FillRect(dc, &band, GetSysColorBrush(COLOR_ACTIVECAPTION));
            EndPaint(hwnd, &paint);
            return 0;
        }
        case kDrag:
            drag(hwnd, static_cast<long>(wparam), static_cast<long>(lparam));
            return 0;
        case kRestyle:
            SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        case kMaximize:
            ShowWindow(hwnd, SW_MAXIMIZE);
            return 0;
        case kPopup:
            CreateWindowExW(0, kClass, L"pop-up", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
            return 0;
        case WM_CLOSE:
            if (answer_ms > 0 && app_windows.count(hwnd)) {
                closing.insert(hwnd);
                SetTimer(hwnd, kCloseTimer, answer_ms, nullptr);
                return 0;
            }
            close_window(hwnd);
            return 0;
        case WM_TIMER:
            if (wparam != kCloseTimer) break;
            KillTimer(hwnd, kCloseTimer);
            if (closing.erase(hwnd)) close_window(hwnd);
            return 0;
        case WM_DESTROY:
            if (app_windows.erase(hwnd) && app_windows.empty()) {
                if (stay) {
                    log_line(L"idle " + std::to_wstring(GetCurrentProcessId()));
                } else {
                    // The folder is let go first: no start hands over to a process that ends.
                    if (owner_window) DestroyWindow(owner_window);
                    owner_window = nullptr;
                    PostQuitMessage(0);
                }
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Opens an app window for this command line; `handed`: for a start handed over, at a size of
// the browser's own.
HWND open_window(const std::wstring& line, bool handed) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    long a = 0, b = 0;
    const bool resize_drag = pair_value(environment(L"DUNMORA_STANDIN_DRAG_ON_RESIZE"), resize_drag_width, resize_drag_height);
    if (!handed && !resize_drag && pair_value(switch_value(line, L"window-size"), a, b)) {
        width = MulDiv(a, dpi, 96);
        height = MulDiv(b, dpi, 96);
    }
    if (!handed && pair_value(switch_value(line, L"window-position"), a, b)) {
        x = MulDiv(a, dpi, 96);
        y = MulDiv(b, dpi, 96);
    }
    const std::wstring title = switch_value(line, L"app");
    HWND hwnd = CreateWindowExW(0, kClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) return nullptr;
    app_window = hwnd;
    app_windows.insert(hwnd);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    drag_on_resize = resize_drag;
    if (pair_value(environment(L"DUNMORA_STANDIN_DRAG"), a, b)) PostMessageW(hwnd, kDrag, static_cast<WPARAM>(a), static_cast<LPARAM>(b));
    hang_armed = hang;
    hold_style_armed = hold_style;
    return hwnd;
}

// The owner's mark: a later start's command line arrives here.
LRESULT CALLBACK owner_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!data || !data->lpData) return FALSE;
        const std::wstring line(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        log_line(L"opened " + std::to_wstring(GetCurrentProcessId()));
        return open_window(line, true) ? TRUE : FALSE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    SetProcessDPIAware();
    strip = strip_from_environment();
    stay = environment(L"DUNMORA_STANDIN_STAY") == L"1";
    hang = environment(L"DUNMORA_STANDIN_HANG") == L"1";
    answer_ms = static_cast<DWORD>(std::max(0L, std::wcstol(environment(L"DUNMORA_STANDIN_ANSWER_MS").c_str(), nullptr, 10)));
    close_gap_ms = static_cast<DWORD>(std::max(0L, std::wcstol(environment(L"DUNMORA_STANDIN_CLOSE_GAP_MS").c_str(), nullptr, 10)));
    const std::wstring held = environment(L"DUNMORA_STANDIN_HOLD_STYLE");
    hold_style = !held.empty();
    hold_style_busy_ms = static_cast<DWORD>(std::max(0L, std::wcstol(held.c_str(), nullptr, 10)));
    hold_style_inside = environment(L"DUNMORA_STANDIN_HOLD_STYLE_INSIDE") == L"1";
    const std::wstring line = GetCommandLineW();
    log_line(L"start " + std::to_wstring(GetCurrentProcessId()) + L" " + line);

    // The profile folder held by a running stand-in: the start is its.
    const std::wstring profile = switch_value(line, L"user-data-dir");
    if (!profile.empty()) {
        if (HWND owner = FindWindowExW(HWND_MESSAGE, nullptr, kOwnerClass, profile.c_str())) {
            DWORD owner_pid = 0;
            GetWindowThreadProcessId(owner, &owner_pid);
            log_line(L"handed " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(owner_pid));
            COPYDATASTRUCT data{};
            data.cbData = static_cast<DWORD>(line.size() * sizeof(wchar_t));
            data.lpData = const_cast<wchar_t*>(line.c_str());
            DWORD_PTR result = 0;
            if (SendMessageTimeoutW(owner, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result) &&
                result)
                return 0;
            // The owner went meanwhile: this start takes the folder itself.
            log_line(L"unhanded " + std::to_wstring(GetCurrentProcessId()));
        }
    }
    if (const long delay = std::wcstol(environment(L"DUNMORA_STANDIN_SHOW_AFTER_MS").c_str(), nullptr, 10); delay > 0)
        Sleep(static_cast<DWORD>(delay));

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kClass;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
    if (!profile.empty()) {
        WNDCLASSW owner_class{};
        owner_class.lpfnWndProc = owner_proc;
        owner_class.hInstance = instance;
        owner_class.lpszClassName = kOwnerClass;
        RegisterClassW(&owner_class);
        owner_window = CreateWindowExW(0, kOwnerClass, profile.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    }

    if (!open_window(line, false)) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
