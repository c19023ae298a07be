// Fades of one overlay window's alpha, and the gate that turns bursts of display-change
// messages into few re-enumerations. Pure arithmetic on instants the caller supplies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dunmora::platform {

using SteadyInstant = std::chrono::steady_clock::time_point;

// The fade timer's id and period on every overlay window.
inline constexpr std::uintptr_t kFadeTimerId = 1;
inline constexpr std::chrono::milliseconds kFadeTimerPeriod{16};

// One overlay window's alpha and its running fade.
struct FadeState {
    SteadyInstant fade_start{};
    std::chrono::nanoseconds fade_duration{};
    bool fading = false;
    std::uint8_t alpha = 0;  // last applied to the window
    std::uint8_t from = 0;
    std::uint8_t to = 0;
};

// round(from + (to − from) × p), half away from zero, clamped to 0…255, where p is the
// elapsed share of the duration, capped at 1 (a duration of 0 or less is complete at once).
std::uint8_t fade_alpha(std::uint8_t from, std::uint8_t to, std::chrono::nanoseconds elapsed,
                        std::chrono::nanoseconds duration);

// Moves the state towards `target`. True when an animated fade began: the caller starts the
// fade timer (and logs). False when the alpha was set at once (no animation, or already
// there): the caller stops the timer and applies `state.alpha`.
bool begin_fade(FadeState& state, std::uint8_t target, bool animate, std::chrono::nanoseconds duration,
                SteadyInstant now);

struct FadeStep {
    std::uint8_t alpha = 0;  // apply this
    bool done = false;       // the fade reached its end: stop the timer
};
// One timer step, computed from the elapsed time rather than counted, so late or skipped
// steps make a fade coarser but never longer.
FadeStep fade_step(FadeState& state, SteadyInstant now);

// A duration with the largest unit among s, ms, µs and ns that keeps it at 1 or more, and a
// decimal fraction only where needed: "180ms", "1.5s", "16.5µs", "0ns".
std::string format_duration(std::chrono::nanoseconds duration);

// Display changes arrive as bursts (every top-level window gets the broadcast, and a mode
// change comes with several messages). The gate lets one through at once, refuses the rest
// for 200 ms, and asks for a single trailing re-enumeration once it opens again, so that the
// last layout of a burst is always seen.
class DisplayChangeGate {
public:
    static constexpr std::chrono::milliseconds kInterval{200};

    // The first change at or after `start` is let through at once.
    explicit DisplayChangeGate(SteadyInstant start) : last_(start - kInterval) {}

    struct Decision {
        bool enumerate = false;                          // re-enumerate now
        std::optional<std::chrono::milliseconds> retry;  // (re)arm the trailing timer with this delay
        bool cancel_retry = false;                       // a pending trailing run is no longer needed
    };

    // A display-change message.
    Decision on_change(SteadyInstant now);
    // The trailing timer fired.
    Decision on_retry(SteadyInstant now);

    bool retry_pending() const { return retry_pending_; }
    SteadyInstant last_enumeration() const { return last_; }

private:
    Decision open_or_wait(SteadyInstant now);

    SteadyInstant last_;
    bool retry_pending_ = false;
};

}  // namespace dunmora::platform
