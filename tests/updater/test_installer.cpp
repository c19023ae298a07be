// A stand-in installer for the updater's Wine test: appends one line to the file named by
// DUNMORA_TEST_INSTALLER_LOG: its own path, then each argument, separated by '|'. With
// DUNMORA_TEST_INSTALLER_HOLD (the name of an event), it then runs until that event is set
// (at most 30 seconds), as an installer that is still at work.
#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
    wchar_t log[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"DUNMORA_TEST_INSTALLER_LOG", log, MAX_PATH)) return 2;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = self;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) line += std::wstring(L"|") + argv[i];
    line += L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    wchar_t hold[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"DUNMORA_TEST_INSTALLER_HOLD", hold, MAX_PATH)) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, hold);
        if (!event) return 4;
        WaitForSingleObject(event, 30000);
        CloseHandle(event);
    }
    return 0;
}
