// The entry of dunmora.exe (a GUI-subsystem program: no console window).
#include <windows.h>

#include "desktop/windows/program.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    dunmora::desktop::windows::run();
    // The program's threads are detached and live until the process ends: end it here
    // rather than run the static destructors under them.
    ExitProcess(0);
}
