// The clock and time zone: the current instant (wall clock, nanoseconds since the Unix
// epoch), the local offset at an instant, and the text forms the system uses.
// SystemClock reads the machine's clock and zone; ManualClock is set by tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace dunmora::core {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Seconds east of UTC of the local time zone at that instant.
    virtual std::int32_t utc_offset_seconds(Instant at) const = 0;
};

// A local date and time: an instant together with the offset it is shown in.
struct LocalDateTime {
    Instant instant;
    std::int32_t offset_seconds = 0;
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
};

LocalDateTime to_local(Instant instant, std::int32_t offset_seconds);
LocalDateTime local_now(const Clock& clock);

std::string format_hh_mm(const LocalDateTime& t);        // "%H:%M"
std::string format_minute_key(const LocalDateTime& t);   // "%Y-%m-%d %H:%M"
// UTC as "YYYY-MM-DDTHH:MM:SS", a fraction only when not zero (3, 6 or 9 digits, the
// fewest that are exact), then "+00:00".
std::string format_rfc3339_utc(Instant instant);
// Nanoseconds since the Unix epoch (0 before it).
std::uint64_t wall_nanos(Instant instant);

// Time arithmetic that saturates at the ends of Instant instead of overflowing.
Instant saturating_add(Instant at, std::chrono::seconds amount);
// Whole minutes from `from` to `to`, signed, truncated toward zero, without overflow.
std::int64_t whole_minutes_between(Instant from, Instant to);

class SystemClock final : public Clock {
public:
    Instant now() const override;
    std::int32_t utc_offset_seconds(Instant at) const override;
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant start = Instant{}, std::int32_t offset_seconds = 0)
        : now_ns_(start.time_since_epoch().count()), offset_(offset_seconds) {}
    Instant now() const override { return Instant(std::chrono::nanoseconds(now_ns_.load())); }
    std::int32_t utc_offset_seconds(Instant) const override { return offset_.load(); }
    void set(Instant at) { now_ns_ = at.time_since_epoch().count(); }
    void advance(std::chrono::nanoseconds by) { now_ns_ += by.count(); }
    void set_offset(std::int32_t seconds) { offset_ = seconds; }

private:
    std::atomic<std::int64_t> now_ns_;
    std::atomic<std::int32_t> offset_;
};

// An instant from a UTC civil date and time (for tests and fixed dates).
Instant utc_instant(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                    unsigned second = 0, std::uint32_t nanosecond = 0);

}  // namespace dunmora::core
