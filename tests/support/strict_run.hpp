// Runs the tests of a program as every test program here does: a test skipped without naming a
// platform that cannot have its feature (support/platform_skip.hpp) fails the program and is
// printed as failed, not as "[  SKIPPED ]" (which natively marks a ctest entry as skipped
// whatever the exit code), and so does a run in which no test ran (a filter that matches
// nothing).
#pragma once

namespace dunmora::testing {

// RUN_ALL_TESTS with those checks, after ::testing::InitGoogleTest: 0 when all passed.
int run_all_tests_strictly();

}  // namespace dunmora::testing
