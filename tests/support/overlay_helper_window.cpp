// A foreign window for the overlay tests: one coloured top-level window of a given class,
// style and rectangle, brought to the foreground.
//
//   overlay_helper_window [--class NAME] [--style HEX] [--exstyle HEX] [--rect X,Y,W,H]
//                         [--color RRGGBB] [--lifetime-ms N]
//
// Prints the window id (the low 32 bits of its handle, decimal) on a line of its own once the
// window is shown. Input lines: "front" brings the window to the foreground and answers
// "ok"; "quit" or the end of input closes it. It ends by itself after --lifetime-ms
// (default 300000), so that a test that died leaves nothing behind for long.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

namespace {

constexpr UINT kFrontMessage = WM_APP + 20;
constexpr UINT_PTR kLifetimeTimer = 1;

LRESULT CALLBACK helper_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
        case kFrontMessage:
            SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
            SetForegroundWindow(hwnd);
            std::printf("ok\n");
            std::fflush(stdout);
            return 0;
        case WM_TIMER:
            if (wparam == kLifetimeTimer) PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

unsigned long hex(const wchar_t* text) { return std::wcstoul(text, nullptr, 16); }

}  // namespace

int main() {
    std::wstring class_name = L"OverlayTestHelper";
    DWORD style = WS_POPUP;
    DWORD ex_style = 0;
    int x = 100, y = 100, w = 300, h = 200;
    unsigned long rgb = 0xFFFFFF;
    UINT lifetime_ms = 300000;

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i + 1 < argc; i += 2) {
        const std::wstring key = argv[i];
        const wchar_t* value = argv[i + 1];
        if (key == L"--class") class_name = value;
        else if (key == L"--style") style = hex(value);
        else if (key == L"--exstyle") ex_style = hex(value);
        else if (key == L"--rect") std::swscanf(value, L"%d,%d,%d,%d", &x, &y, &w, &h);
        else if (key == L"--color") rgb = hex(value);
        else if (key == L"--lifetime-ms") lifetime_ms = static_cast<UINT>(std::wcstoul(value, nullptr, 10));
    }

    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = helper_wnd_proc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name.c_str();
    wc.hbrBackground = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&wc);

    HWND hwnd = CreateWindowExW(ex_style, class_name.c_str(), L"overlay test helper", style, x, y, w, h, nullptr,
                                nullptr, instance, nullptr);
    if (!hwnd) {
        std::fprintf(stderr, "CreateWindowExW failed: %lu\n", GetLastError());
        return 1;
    }
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd);
    SetTimer(hwnd, kLifetimeTimer, lifetime_ms, nullptr);
    std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu));
    std::fflush(stdout);

    std::thread([hwnd] {
        char line[128];
        while (std::fgets(line, sizeof line, stdin)) {
            const std::string command(line);
            if (command.rfind("front", 0) == 0) PostMessageW(hwnd, kFrontMessage, 0, 0);
            if (command.rfind("quit", 0) == 0) break;
        }
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }).detach();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
    return 0;
}
