// WatchedValue: the version moves on a different value or a poke, never on the same value,
// and a watcher waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "util/watched_value.hpp"

namespace dunmora::util {
namespace {

using namespace std::chrono_literals;

TEST(WatchedValue, OnlyADifferentValueOrAPokeMovesTheVersion) {
    WatchedValue<std::string> cell("a");
    const auto start = cell.version();
    cell.write("a");
    EXPECT_EQ(cell.version(), start);
    cell.write("b");
    EXPECT_EQ(cell.read(), "b");
    EXPECT_EQ(cell.version(), start + 1);
    cell.write("b");
    EXPECT_EQ(cell.version(), start + 1);
    cell.poke();
    EXPECT_EQ(cell.read(), "b");
    EXPECT_EQ(cell.version(), start + 2);
}

TEST(WatchedValue, AWatcherWakesForAChangeMadeAfterItLooked) {
    WatchedValue<int> cell(1);
    const auto seen = cell.version();
    auto woke = std::async(std::launch::async, [&] { return cell.wait_change(seen); });
    cell.write(1);  // the same value: no reason to wake
    cell.write(2);
    ASSERT_EQ(woke.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(woke.get(), seen + 1);
    // A change made before the wait began is not missed either.
    cell.write(3);
    EXPECT_EQ(cell.wait_change(seen + 1), seen + 2);
}

}  // namespace
}  // namespace dunmora::util
