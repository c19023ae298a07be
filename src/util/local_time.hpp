// Wall-clock instants as local or UTC calendar text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dunmora::util {

using WallTime = std::chrono::system_clock::time_point;

struct CivilTime {
    int year = 1970;
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    long nanosecond = 0;
};

// The instant in the local time zone of the machine, or in UTC.
CivilTime to_local_civil(WallTime at);
CivilTime to_utc_civil(WallTime at);

// strftime-style `pattern` of the local time of `at`; with `fraction_digits` above 0 it is
// followed by a dot and that many digits of the second's fraction, truncated
// ("%Y-%m-%d %H:%M:%S" with 6 gives "2026-08-16 12:03:46.123456").
std::string format_local(WallTime at, std::string_view pattern, int fraction_digits = 0);

}  // namespace dunmora::util
