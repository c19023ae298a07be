// The floor of the program's memory figures: a Win32 program that does nothing but show one
// layered window the size of the primary display at alpha 153, as a dimming overlay is, at the
// bottom of the z-order, with one thread and no library beyond user32 and gdi32.
//
//   bare_layered_window              the floor of the working set
//   bare_layered_window --poll MS    and the floor of a desktop sample's cost besides: a second
//                                    thread that every MS milliseconds asks the foreground
//                                    window, lists the top-level windows and asks each one's
//                                    rectangle, and nothing else (it sleeps with Sleep in between,
//                                    as the focus poll does)
//
// Prints "ready" once the window is shown; ends after 10 minutes, or when the window is closed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT_PTR kLifetimeTimer = 1;
constexpr UINT kLifetimeMs = 600000;

LRESULT CALLBACK floor_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_TIMER && wparam == kLifetimeTimer) DestroyWindow(hwnd);
    else if (message == WM_DESTROY) PostQuitMessage(0);
    else return DefWindowProcW(hwnd, message, wparam, lparam);
    return 0;
}

BOOL CALLBACK ask_rectangle(HWND hwnd, LPARAM) noexcept {
    RECT rect;
    GetWindowRect(hwnd, &rect);
    return TRUE;
}

DWORD WINAPI poll_desktop(void* period) noexcept {
    const DWORD ms = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(period));
    for (;;) {
        Sleep(ms);
        (void)GetForegroundWindow();
        EnumWindows(&ask_rectangle, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    DWORD poll_ms = 0;
    if (argc == 3 && std::strcmp(argv[1], "--poll") == 0) poll_ms = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    if (argc != 1 && poll_ms == 0) {
        std::fprintf(stderr, "usage: bare_layered_window [--poll MS]\n");
        return 2;
    }
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = floor_wnd_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"BareLayeredWindow";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                wc.lpszClassName, L"", WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, instance, nullptr);
    if (!hwnd) {
        std::fprintf(stderr, "CreateWindowExW failed: %lu\n", GetLastError());
        return 1;
    }
    SetLayeredWindowAttributes(hwnd, 0, 153, LWA_ALPHA);
    SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateWindow(hwnd);
    SetTimer(hwnd, kLifetimeTimer, kLifetimeMs, nullptr);
    if (poll_ms && !CreateThread(nullptr, 0, &poll_desktop, reinterpret_cast<void*>(static_cast<UINT_PTR>(poll_ms)), 0, nullptr)) {
        std::fprintf(stderr, "CreateThread failed: %lu\n", GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
