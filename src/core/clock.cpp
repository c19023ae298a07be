/*
 * Turns instants, counted in nanoseconds since the Unix epoch, into calendar fields and text, and
 * does time arithmetic that does not wrap. Conversion runs in one line: split the count into
 * seconds and nanoseconds, add the zone offset, split into days and time of day, then turn the
 * days into a date. Divisions that may meet negative counts round down, so instants before 1970
 * work too. The system clock finds its offset by running the date conversion backwards on the
 * local time the platform reports.
 */
#include "core/clock.hpp"

#include <ctime>
#include <fmt/format.h>
#include <limits>

namespace dunmora::core {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 to a civil date (proleptic Gregorian), and back.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March, the leap day is the
    // last day of the year and needs no special case.
    z += 719468;
    // The calendar repeats every 400 years, or 146097 days. The adjustment for negative values
    // makes the division round down, which keeps the day within the era between 0 and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0. Day 0 of the epoch gives day of year 306, so mp is 10,
    // the day is 1 and the month is January. The year is then raised from 1969 to 1970, because
    // January and February belong to the previous March-based year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, the reverse of the step in
    // civil_from_days. For 2000-03-01 the era is 5 and the day within it 0, giving 730485 - 719468
    // = 11017.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// C++ division truncates toward zero, so one is subtracted when there is a remainder and the signs
// differ: -1 by 86400 gives -1, not 0. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalDateTime to_local(Instant instant, std::int32_t offset_seconds) {
    LocalDateTime t;
    t.instant = instant;
    t.offset_seconds = offset_seconds;
    const std::int64_t ns = instant.time_since_epoch().count();
    std::int64_t secs = floor_div(ns, kNanosPerSecond);
    // Rounding down keeps the remainder between 0 and 999999999: one nanosecond before the epoch
    // is second -1 plus 999999999.
    t.nanosecond = static_cast<std::uint32_t>(ns - secs * kNanosPerSecond);
    secs += offset_seconds;  // |offset| is far below the headroom of seconds in int64
    // The day is split off after the offset is added, so the date can change with the zone. The
    // epoch at offset -3600 is second -3600: day -1, second 82800 of that day, or 23:00 on
    // 1969-12-31.
    const std::int64_t days = floor_div(secs, 86400);
    const std::int64_t in_day = secs - days * 86400;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<unsigned>(in_day / 3600);
    t.minute = static_cast<unsigned>(in_day / 60 % 60);
    t.second = static_cast<unsigned>(in_day % 60);
    return t;
}

LocalDateTime local_now(const Clock& clock) {
    // The clock is read once, so the offset belongs to the same instant that is converted.
    const auto now = clock.now();
    return to_local(now, clock.utc_offset_seconds(now));
}

std::string format_hh_mm(const LocalDateTime& t) { return fmt::format("{:02}:{:02}", t.hour, t.minute); }

std::string format_minute_key(const LocalDateTime& t) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

std::string format_rfc3339_utc(Instant instant) {
    const auto t = to_local(instant, 0);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                                  t.second);
    // The coarsest exact unit is tried first: 250000000 gives .250, 1500000 gives .001500 and 1500
    // gives .000001500.
    if (t.nanosecond != 0) {
        if (t.nanosecond % 1'000'000 == 0)
            out += fmt::format(".{:03}", t.nanosecond / 1'000'000);
        else if (t.nanosecond % 1'000 == 0)
            out += fmt::format(".{:06}", t.nanosecond / 1'000);
        else
            out += fmt::format(".{:09}", t.nanosecond);
    }
    out += "+00:00";
    return out;
}

std::uint64_t wall_nanos(Instant instant) {
    const auto ns = instant.time_since_epoch().count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

Instant saturating_add(Instant at, std::chrono::seconds amount) {
    using Lim = std::numeric_limits<std::int64_t>;
    const std::int64_t base = at.time_since_epoch().count();
    std::int64_t delta = 0;
    // On overflow the product is replaced by the limit on the side of the amount's sign. For
    // example, 9223372037 seconds no longer fit as nanoseconds and become the maximum.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(amount.count()), kNanosPerSecond, &delta))
        delta = amount.count() < 0 ? Lim::min() : Lim::max();
    std::int64_t sum = 0;
    // A sum can overflow only when both terms have the same sign, so the sign of delta tells which
    // end to stop at.
    if (__builtin_add_overflow(base, delta, &sum)) sum = delta < 0 ? Lim::min() : Lim::max();
    return Instant(std::chrono::nanoseconds(sum));
}

std::int64_t whole_minutes_between(Instant from, Instant to) {
    // The difference of two int64 counts needs 65 bits; the quotient fits in int64 again.
    const __int128 diff = static_cast<__int128>(to.time_since_epoch().count()) - from.time_since_epoch().count();
    // Division truncates toward zero in both directions: 119 seconds give 1, and -59 seconds give
    // 0.
    return static_cast<std::int64_t>(diff / (60 * static_cast<__int128>(kNanosPerSecond)));
}

Instant SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The local fields are read as if they were UTC and the true UTC seconds subtracted. When it is
// 08:00 UTC and 09:00 locally, the result is 3600. If the platform cannot convert the time, the
// offset is 0 and local time equals UTC.
std::int32_t SystemClock::utc_offset_seconds(Instant at) const {
    const std::time_t secs =
        static_cast<std::time_t>(floor_div(at.time_since_epoch().count(), kNanosPerSecond));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &secs) != 0) return 0;
#else
    if (!localtime_r(&secs, &local)) return 0;
#endif
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    const std::int64_t as_utc = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                static_cast<unsigned>(local.tm_mday)) * 86400 +
                                local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<std::int32_t>(as_utc - static_cast<std::int64_t>(secs));
}

Instant utc_instant(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                    std::uint32_t nanosecond) {
    const std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The product is not checked for overflow, so the date must lie in the range of 64-bit
    // nanoseconds, about the years 1677 to 2262.
    return Instant(std::chrono::nanoseconds(secs * kNanosPerSecond + nanosecond));
}

}  // namespace dunmora::core
