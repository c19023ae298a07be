/*
 * Splits a wall-clock instant into calendar fields through the C library, or formats it as text.
 * Both results take the whole seconds from broken_down and the rest from fraction_nanos; the two
 * floor alike, so they also agree before 1970.
 */
#include "util/local_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace dunmora::util {
namespace {

std::tm broken_down(WallTime at, bool local) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(at));
    std::tm tm{};
#ifdef _WIN32
    if (local) localtime_s(&tm, &seconds);
    else gmtime_s(&tm, &seconds);
#else
    if (local) localtime_r(&seconds, &tm);
    else gmtime_r(&seconds, &tm);
#endif
    return tm;
}

// Stays within 0 to 999999999 even before the epoch: -0.25 s floors to -1 s and leaves 750000000.
long fraction_nanos(WallTime at) {
    const auto since = at.time_since_epoch();
    const auto rest = since - std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count());
}

CivilTime civil(WallTime at, bool local) {
    const std::tm tm = broken_down(at, local);
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     fraction_nanos(at)};
}

}  // namespace

CivilTime to_local_civil(WallTime at) { return civil(at, true); }
CivilTime to_utc_civil(WallTime at) { return civil(at, false); }

std::string format_local(WallTime at, std::string_view pattern, int fraction_digits) {
    const std::tm tm = broken_down(at, true);
    char buf[128];
    // strftime needs a terminated pattern, which a string_view does not promise.
    const std::string pattern_text(pattern);
    const std::size_t n = std::strftime(buf, sizeof buf, pattern_text.c_str(), &tm);
    std::string out(buf, n);
    if (fraction_digits > 0) {
        long value = fraction_nanos(at);
        // Truncates, then pads on the left: 5000000 ns with 3 digits is divided six times to 5 and
        // printed as ".005".
        for (int d = fraction_digits; d < 9; ++d) value /= 10;
        out += fmt::format(".{:0{}}", value, fraction_digits);
    }
    return out;
}

}  // namespace dunmora::util
