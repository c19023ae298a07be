// A helper program for the Windows tests of focus tracking: it shows top-level popup windows
// of a given class, rectangle and colour, brings the first to the foreground and reports
// them on standard output, then follows commands on standard input.
//
//   focus_probe_window [--class NAME] [--rect X,Y,W,H] [--color RRGGBB] [--exstyle HEX]
//                      [--count N] [--background]
//
// Output, one line each: "hwnd <hex>" per window (the first is the foreground candidate),
// then "pid <decimal>", then "ready".
// Input lines: "front" brings the first window to the foreground and answers "ok"; "quit"
// or the end of input closes every window and ends the program.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kFrontMessage = WM_APP + 10;

DWORD g_main_thread = 0;
HBRUSH g_brush = nullptr;

LRESULT CALLBACK probe_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        FillRect(dc, &ps.rcPaint, g_brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

void bring_to_front(HWND hwnd) {
    ShowWindow(hwnd, SW_SHOW);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    SetFocus(hwnd);
}

void read_commands() {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        const std::string command(line, std::strcspn(line, "\r\n"));
        if (command == "front") PostThreadMessageW(g_main_thread, kFrontMessage, 0, 0);
        if (command == "quit") break;
    }
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring class_name = L"DunmoraProbeWindow";
    int x = 100, y = 100, w = 400, h = 300, count = 1;
    unsigned long color = 0x3366CC, ex_style = 0;
    bool foreground = true;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : L"";
        if (arg == L"--class") {
            class_name = value;
            ++i;
        } else if (arg == L"--rect") {
            std::swscanf(value, L"%d,%d,%d,%d", &x, &y, &w, &h);
            ++i;
        } else if (arg == L"--color") {
            color = std::wcstoul(value, nullptr, 16);
            ++i;
        } else if (arg == L"--exstyle") {
            ex_style = std::wcstoul(value, nullptr, 16);
            ++i;
        } else if (arg == L"--count") {
            count = std::max(1, _wtoi(value));
            ++i;
        } else if (arg == L"--background") {
            foreground = false;
        }
    }
    g_main_thread = GetCurrentThreadId();
    g_brush = CreateSolidBrush(RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));

    WNDCLASSW wc{};
    wc.lpfnWndProc = probe_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = class_name.c_str();
    if (!RegisterClassW(&wc)) return 2;

    std::vector<HWND> windows;
    for (int i = 0; i < count; ++i) {
        HWND hwnd = CreateWindowExW(ex_style, class_name.c_str(), L"probe", WS_POPUP, x + 4 * i, y + 4 * i, w, h,
                                    nullptr, nullptr, wc.hInstance, nullptr);
        if (!hwnd) return 3;
        windows.push_back(hwnd);
    }
    // Created bottom first, so the first window ends up on top.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        ShowWindow(*it, foreground ? SW_SHOW : SW_SHOWNOACTIVATE);
        UpdateWindow(*it);
    }
    if (foreground) bring_to_front(windows.front());

    for (HWND hwnd : windows) std::printf("hwnd %llx\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
    std::printf("pid %lu\nready\n", GetCurrentProcessId());
    std::fflush(stdout);

    std::thread(read_commands).detach();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kFrontMessage) {
            bring_to_front(windows.front());
            std::printf("ok\n");
            std::fflush(stdout);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The windows go with the process (destroying the active window one by one first makes
    // Wine wait for the X server to move the focus).
    ExitProcess(0);
}
