// The job of a test program (support/test_main.cpp): what its tests start ends with it. The run
// of this program through wine-run.sh then checks that nothing it left running holds its output
// after its end (support/wine_run_holds_test.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A copy of this program that runs only the case below, with this program's output (as
// Explorer or a browser started by the program under test gets it).
PROCESS_INFORMATION start_lingering_copy() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) +
                        L"\" --gtest_filter=ProcessJob.DISABLED_LingersForTwoMinutes --gtest_also_run_disabled_tests";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
    return pi;
}

}  // namespace

// A process a test starts and leaves running is in the program's job (and so ends with it),
// as are the processes it starts in turn.
TEST(ProcessJob, WhatATestStartsIsInTheProgramsJobAndIsLeftRunningHere) {
    BOOL own = FALSE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &own));
    EXPECT_TRUE(own) << "this program is in no job: what its tests start outlives it";

    PROCESS_INFORMATION child = start_lingering_copy();
    ASSERT_NE(child.hProcess, nullptr) << "could not start a copy of this program";
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(child.hProcess, nullptr, &in_job));
    EXPECT_TRUE(in_job);
    // Still running when this program ends: the job's end must end it.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

// Run only as the copy above: a process that stays for longer than the run may wait on it.
TEST(ProcessJob, DISABLED_LingersForTwoMinutes) { std::this_thread::sleep_for(120s); }
