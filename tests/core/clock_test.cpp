/*
 * Checks the time helpers: shifting an instant by a UTC offset, formatting it, and arithmetic that
 * stops at the ends of the range. Fixed instants from utc_instant and a ManualClock keep the
 * results independent of the machine, except in the last test, which reads the real clock.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/clock.hpp"

namespace dunmora::core {
namespace {

using namespace std::chrono_literals;

TEST(Clock, LocalTextsUseTheOffset) {
    const auto at = utc_instant(2026, 1, 31, 23, 5, 9, 123);
    struct Case {
        std::int32_t offset;
        const char* hh_mm;
        const char* minute_key;
    };
    for (const auto& c : std::vector<Case>{
             {0, "23:05", "2026-01-31 23:05"},
             {3600, "00:05", "2026-02-01 00:05"},
             {-5 * 3600, "18:05", "2026-01-31 18:05"},
             {5 * 3600 + 1800, "04:35", "2026-02-01 04:35"},
         }) {
        // The offset is in seconds and can change the date: 23:05 plus 19800 s (5 h 30 min) is
        // 04:35 on the next day.
        const auto t = to_local(at, c.offset);
        EXPECT_EQ(format_hh_mm(t), c.hh_mm) << c.offset;
        EXPECT_EQ(format_minute_key(t), c.minute_key) << c.offset;
    }
    EXPECT_EQ(format_minute_key(to_local(utc_instant(2024, 2, 29, 0, 0), 0)), "2024-02-29 00:00");
    EXPECT_EQ(format_minute_key(to_local(utc_instant(1969, 12, 31, 23, 59, 59), 0)), "1969-12-31 23:59");
    // One nanosecond before the epoch belongs to the previous minute, so rounding must go down;
    // rounding toward zero would give 00:00.
    EXPECT_EQ(format_hh_mm(to_local(Instant(-1ns), 0)), "23:59");
}

TEST(Clock, Rfc3339UtcWritesTheShortestExactFraction) {
    EXPECT_EQ(format_rfc3339_utc(utc_instant(2026, 1, 31, 8, 5, 9)), "2026-01-31T08:05:09+00:00");
    EXPECT_EQ(format_rfc3339_utc(utc_instant(2026, 1, 31, 8, 5, 9, 123'000'000)), "2026-01-31T08:05:09.123+00:00");
    // Fraction digits come in groups of three, so .1234 is written as .123400, and a single
    // nanosecond needs all nine.
    EXPECT_EQ(format_rfc3339_utc(utc_instant(2026, 1, 31, 8, 5, 9, 123'400'000)), "2026-01-31T08:05:09.123400+00:00");
    EXPECT_EQ(format_rfc3339_utc(utc_instant(2026, 1, 31, 8, 5, 9, 1)), "2026-01-31T08:05:09.000000001+00:00");
    EXPECT_EQ(wall_nanos(utc_instant(1970, 1, 1, 0, 0, 1)), 1'000'000'000u);
    // The result is unsigned, so times before 1970 become 0 instead of wrapping.
    EXPECT_EQ(wall_nanos(Instant(-5ns)), 0u);
}

TEST(Clock, ArithmeticSaturatesInsteadOfOverflowing) {
    const auto max = Instant::max();
    const auto min = Instant::min();
    const auto now = utc_instant(2026, 1, 31);
    EXPECT_EQ(saturating_add(now, 60s), now + 60s);
    // About 257.7 billion seconds, over 8000 years, while a 64-bit nanosecond count reaches only
    // about 292 years from the epoch.
    EXPECT_EQ(saturating_add(now, std::chrono::seconds(std::int64_t{4294967295} * 60)), max);
    EXPECT_EQ(saturating_add(max - 1s, 5s), max);
    EXPECT_EQ(saturating_add(min + 1s, -5s), min);
    EXPECT_EQ(saturating_add(now, std::chrono::seconds(std::numeric_limits<std::int64_t>::max())), max);
    EXPECT_EQ(whole_minutes_between(now, now + 59s), 0);
    EXPECT_EQ(whole_minutes_between(now, now + 60s), 1);
    EXPECT_EQ(whole_minutes_between(now, now - 119s), -1);  // toward zero
    // The span is nearly 2^64 ns, twice what a signed 64-bit nanosecond count can hold, so a plain
    // subtraction would overflow.
    EXPECT_EQ(whole_minutes_between(min, max), std::int64_t{307445734});
    EXPECT_EQ(whole_minutes_between(max, min), -std::int64_t{307445734});
}

TEST(Clock, ManualClockIsSetByTests) {
    ManualClock clock(utc_instant(2026, 1, 31), 3600);
    clock.advance(90s);
    // Midnight plus 90 s is 00:01:30 UTC, and the one-hour offset makes it 01:01.
    EXPECT_EQ(format_hh_mm(local_now(clock)), "01:01");
    clock.set_offset(0);
    EXPECT_EQ(format_hh_mm(local_now(clock)), "00:01");
}

TEST(Clock, SystemClockOffsetIsPlausible) {
    SystemClock clock;
    const auto now = clock.now();
    EXPECT_GT(wall_nanos(now), wall_nanos(utc_instant(2020, 1, 1)));
    const auto offset = clock.utc_offset_seconds(now);
    EXPECT_GE(offset, -14 * 3600);
    EXPECT_LE(offset, 14 * 3600);
}

}  // namespace
}  // namespace dunmora::core
