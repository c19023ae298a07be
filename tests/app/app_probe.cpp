// Looks at a running dunmora.exe from outside, for the tests and the idle benchmark.
//
//   app_probe overlay-alpha
//       the highest layered alpha among the visible overlay windows, or "none"
//   app_probe pipe-info
//       "name PIPE", "sddl SDDL" (owner and DACL of the running instance's pipe, read with
//       READ_CONTROL) and "second-server OK|ERROR" (whether another server could make the
//       same pipe); fails when the pipe is not there
//   app_probe proc-stats EXE_NAME
//       "pid CPU_MS WORKING_SET_BYTES" of the first process of that name, or "none"
//   app_probe proc-ids EXE_NAME
//       the ids of every process of that name, one a line (nothing when there is none)
//   app_probe tray-quit
//       opens the tray icon's menu as a right click on the icon would, picks its last item
//       ("Quit dunmora") with the keyboard, and prints "sent"; fails when there is no tray
//       window or no menu shows up within 10 s
//   app_probe tray-icon
//       "present" once the tray icon is in the notification area (its window exists and the
//       shell has its icon; the window comes first, the icon and its menu with the icon), else
//       "none"
//   app_probe zorder
//       the visible top-level windows, bottom first, as "XID CLASS X Y W H"
//   app_probe foreground
//       the foreground window's id (as the helper windows and the focus log write it), or 0
//   app_probe timed-start EXE [WORD...]
//       starts EXE with the WORDs from inside Wine (so without the start of Wine itself),
//       waits for its end (at most 20 s) and prints "exit CODE after MS ms" (or "timeout
//       after MS ms", having ended it); its output goes where the probe's goes
#include <windows.h>

#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/window_listing.hpp"

namespace {

using dunmora::testing::class_of;

int overlay_alpha() {
    const int best = dunmora::testing::highest_overlay_alpha(false);
    if (best < 0) std::printf("none\n");
    else std::printf("%d\n", best);
    return 0;
}

std::wstring user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::wstring out = text ? text : L"";
    LocalFree(text);
    return out;
}

int pipe_info() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring name = L"\\\\.\\pipe\\dunmora-instance-" + std::to_wstring(session) + L"-" + user_sid();
    std::printf("name %ls\n", name.c_str());
    std::printf("user %ls\n", user_sid().c_str());
    HANDLE pipe = CreateFileW(name.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("open-failed %lu\n", GetLastError());
        return 1;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD r = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, nullptr, nullptr, &sd);
    if (r != ERROR_SUCCESS) {
        std::printf("security-failed %lu\n", r);
        CloseHandle(pipe);
        return 1;
    }
    LPWSTR sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl,
                                                         nullptr);
    std::printf("sddl %ls\n", sddl ? sddl : L"");
    LocalFree(sddl);
    LocalFree(sd);
    CloseHandle(pipe);
    HANDLE second = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                     0, 0, 0, nullptr);
    if (second == INVALID_HANDLE_VALUE) {
        std::printf("second-server ERROR %lu\n", GetLastError());
    } else {
        std::printf("second-server OK\n");
        CloseHandle(second);
    }
    return 0;
}

// The ids of the processes whose executable is named `exe`, in the snapshot's order.
std::vector<DWORD> processes_named(const wchar_t* exe) {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (_wcsicmp(e.szExeFile, exe) == 0) ids.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return ids;
}

int proc_ids(const wchar_t* exe) {
    for (DWORD id : processes_named(exe)) std::printf("%lu\n", id);
    return 0;
}

int proc_stats(const wchar_t* exe) {
    const auto ids = processes_named(exe);
    const DWORD pid = ids.empty() ? 0 : ids.front();
    if (!pid) {
        std::printf("none\n");
        return 0;
    }
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!p) {
        std::printf("none\n");
        return 0;
    }
    FILETIME created, exited, kernel, user;
    GetProcessTimes(p, &created, &exited, &kernel, &user);
    auto ticks = [](FILETIME f) { return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(p, &pmc, sizeof pmc);
    std::printf("%lu %llu %llu\n", pid, static_cast<unsigned long long>((ticks(kernel) + ticks(user)) / 10000),
                static_cast<unsigned long long>(pmc.WorkingSetSize));
    CloseHandle(p);
    return 0;
}

BOOL CALLBACK find_menu(HWND h, LPARAM out) {
    if (IsWindowVisible(h) && class_of(h) == "#32768") {
        *reinterpret_cast<HWND*>(out) = h;
        return FALSE;
    }
    return TRUE;
}

// The tray icon's window (its class) and the icon's id, as dunmora.exe makes them.
constexpr wchar_t kTrayWindowClass[] = L"dunmora_tray_window";
constexpr UINT kTrayIconId = 1;

int tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = FindWindowW(kTrayWindowClass, nullptr);
    data.uID = kTrayIconId;
    // A change of nothing: the shell takes it only for an icon it has.
    const bool there = data.hWnd && Shell_NotifyIconW(NIM_MODIFY, &data);
    std::printf("%s\n", there ? "present" : "none");
    return 0;
}

int tray_quit() {
    HWND tray = FindWindowW(kTrayWindowClass, nullptr);
    if (!tray) {
        std::printf("no-tray-window\n");
        return 1;
    }
    // The icon's callback message with a right-button release.
    PostMessageW(tray, WM_APP + 0x31, 0, MAKELPARAM(WM_RBUTTONUP, 0));
    HWND menu = nullptr;
    for (int i = 0; i < 1000 && !menu; ++i) {
        EnumWindows(find_menu, reinterpret_cast<LPARAM>(&menu));
        if (!menu) Sleep(10);
    }
    if (!menu) {
        std::printf("no-menu\n");
        return 1;
    }
    // Up from no selection selects the last item; Enter chooses it.
    PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(menu, WM_KEYUP, VK_UP, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(menu, WM_KEYUP, VK_RETURN, 0);
    std::printf("sent\n");
    return 0;
}

int timed_start(int argc, wchar_t** argv) {
    std::wstring command;
    for (int i = 0; i < argc; ++i) {
        const std::wstring word = argv[i];
        if (word.find(L'"') != std::wstring::npos) {
            std::fprintf(stderr, "timed-start: a word with a quote\n");
            return 2;
        }
        if (!command.empty()) command += L' ';
        command += word.empty() || word.find_first_of(L" \t") != std::wstring::npos ? L"\"" + word + L"\"" : word;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto t0 = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "timed-start: CreateProcessW failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, 20000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        std::printf("timeout after %lld ms\n", static_cast<long long>(ms));
    } else {
        GetExitCodeProcess(process.hProcess, &code);
        std::printf("exit %lu after %lld ms\n", static_cast<unsigned long>(code), static_cast<long long>(ms));
    }
    CloseHandle(process.hProcess);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Every answer goes out as it is printed, not when the probe ends: a probe that does not
    // end normally still shows how far it came.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    int rc = 2;
    if (mode == L"overlay-alpha") rc = overlay_alpha();
    else if (mode == L"pipe-info") rc = pipe_info();
    else if (mode == L"proc-stats" && argc > 2) rc = proc_stats(argv[2]);
    else if (mode == L"proc-ids" && argc > 2) rc = proc_ids(argv[2]);
    else if (mode == L"zorder") rc = dunmora::testing::print_z_order();
    else if (mode == L"tray-quit") rc = tray_quit();
    else if (mode == L"tray-icon") rc = tray_icon();
    else if (mode == L"timed-start" && argc > 2) rc = timed_start(argc - 2, argv + 2);
    else if (mode == L"foreground") {
        std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()) & 0xFFFFFFFFu));
        rc = 0;
    }
    else std::fprintf(stderr, "usage: app_probe overlay-alpha | pipe-info | proc-stats EXE | proc-ids EXE | tray-quit | zorder | "
                              "tray-icon | foreground | timed-start EXE [WORD...]\n");
    std::fflush(stdout);
    return rc;
}
