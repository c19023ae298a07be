// The system's random bytes on Windows (under Wine in the test run).
#include <gtest/gtest.h>

#include <windows.h>

#include "desktop/random.hpp"

namespace dunmora::desktop {
namespace {

TEST(WinRandom, GivesTheBytesAskedForAndLetsTheCryptoLibraryGoAfter) {
    const auto first = random_bytes(32);
    const auto second = random_bytes(32);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->size(), 32u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(GetModuleHandleW(L"bcrypt.dll"), nullptr) << "bcrypt.dll stays loaded";
}

}  // namespace
}  // namespace dunmora::desktop
