// The threads of this process that the C runtime started (std::thread, _beginthreadex): the
// threads of our own code. The system's threads (WinHTTP's, the thread pool's) start
// elsewhere. Windows only.
#pragma once

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "support/probe_process.hpp"

namespace dunmora::testing {

inline std::size_t runtime_thread_count() {
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    MODULEINFO info{};
    if (!query || !runtime || !GetModuleInformation(GetCurrentProcess(), runtime, &info, sizeof info)) return SIZE_MAX;
    const auto begin = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    const auto end = begin + info.SizeOfImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return SIZE_MAX;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        void* start = nullptr;
        constexpr int kThreadQuerySetWin32StartAddress = 9;
        if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0) {
            const auto at = reinterpret_cast<std::uintptr_t>(start);
            if (at >= begin && at < end) ++count;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

// The count once it is `expected`, or the last one seen when `within` has passed: a thread
// that has just ended (joined, or its connection closed) may still be listed for a moment on
// a busy machine. A thread left inside a request stays far longer than `within`.
inline std::size_t runtime_thread_count_settled(std::size_t expected,
                                                std::chrono::milliseconds within = std::chrono::milliseconds(1000)) {
    std::size_t count = 0;
    wait_until([&] { return (count = runtime_thread_count()) == expected; }, within);
    return count;
}

}  // namespace dunmora::testing
