// The main of the test programs (tests/CMakeLists.txt, dunmora_add_test).
#include <gtest/gtest.h>

#include "support/strict_run.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace {

// Every process a test program causes to start (a browser, Explorer on a folder, a helper
// window), and every process those start, is in a job that ends them when the program ends:
// one left running, or one that shows only after its test looked for it, would otherwise
// outlive the program and, under Wine, keep its output open (Wine hands a program's output
// on to each process it starts), with the reader of that output (ctest) waiting on it.
// False, with the reason on stderr, when the job could not be set up.
bool end_started_processes_with_this_program() {
    BOOL in_job = FALSE;
    // A test program started by another one is in that one's job already, which ends it and
    // what it starts.
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job) return true;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        std::fprintf(stderr, "no job for the processes the tests start (%lu)\n", GetLastError());
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        std::fprintf(stderr, "the processes the tests start cannot be ended with them (%lu)\n", GetLastError());
        CloseHandle(job);
        return false;
    }
    // The handle stays open: the program's end closes it, and that ends the job's processes.
    return true;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    if (!end_started_processes_with_this_program()) return 1;
#endif
    return dunmora::testing::run_all_tests_strictly();
}
