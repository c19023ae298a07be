// Skips that may pass. A skipped test passes only when its skip names a platform that cannot
// have the feature under test (DUNMORA_SKIP_ON_PLATFORM); any other skip fails its program
// (support/test_main.cpp), and natively its ctest entry.
#pragma once

#include <gtest/gtest.h>

namespace dunmora::testing {

inline constexpr const char* kPlatformSkip = "not on this platform: ";

}  // namespace dunmora::testing

// Skips the test: PLATFORM_AND_WHY names the platform and what it lacks.
#define DUNMORA_SKIP_ON_PLATFORM(platform_and_why) \
    GTEST_SKIP() << ::dunmora::testing::kPlatformSkip << platform_and_why
