// Keeps the Wine desktop of a test run up for as long as the run lasts.
//
// Wine starts the desktop's process (explorer.exe /desktop) for the first program that needs
// it and hands it that program's output; it ends a few seconds after its last program has
// gone. Started by a test program, it keeps that program's output open, and the test's reader
// (ctest) waiting on it, for as long as the desktop is in use. This program is started first,
// with its output on a file of the run's own: it brings the desktop up (so that the desktop
// has that file, not a test's output), says "desktop" once it is there, and stays on it until
// its input ends.
#include <windows.h>

#include <cstdio>

int main() {
    // The desktop window of this process's desktop: Wine starts the desktop's process for it
    // and waits for its window.
    if (!GetDesktopWindow()) {
        std::fprintf(stderr, "no desktop window\n");
        return 1;
    }
    // A window of this program's own, never shown, keeps it counted as one of the desktop's
    // programs whatever Wine counts.
    HWND window = CreateWindowExW(0, L"STATIC", L"dunmora desktop hold", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        std::fprintf(stderr, "no window (%lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("desktop\n");
    std::fflush(stdout);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    DestroyWindow(window);
    return 0;
}
