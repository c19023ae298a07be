// The coalescing of window events on the event route of focus tracking.
//
// An event 16 ms or more after the last sample is sampled at once; an earlier one arms a
// single timer for the rest of the 16 ms, and every event until it fires is folded into
// the trailing sample it takes.
#pragma once

#include <chrono>

namespace dunmora::platform {

inline constexpr std::chrono::milliseconds kFocusThrottleInterval{16};
inline constexpr std::chrono::milliseconds kFocusPollInterval{250};

class FocusThrottle {
public:
    using Clock = std::chrono::steady_clock;

    enum class Action {
        Sample,    // sample now
        ArmTimer,  // arm the timer for `delay`, then sample when it fires
        Fold,      // a timer is already armed; its sample covers this event
    };
    struct Decision {
        Action action = Action::Sample;
        std::chrono::milliseconds delay{0};
        bool operator==(const Decision&) const = default;
    };

    // The last sample counts as taken 16 ms before `created`, so the first event samples.
    explicit FocusThrottle(Clock::time_point created) : last_sample_(created - kFocusThrottleInterval) {}

    // A window event at `now`. For Sample the sample time is recorded as `now`.
    Decision on_event(Clock::time_point now);
    // The timer fired at `now`: it is disarmed and its sample recorded; always sample.
    void on_timer(Clock::time_point now);
    // A sample taken outside the throttle (the first one after start-up).
    void sampled(Clock::time_point now) { last_sample_ = now; }

    bool timer_pending() const { return timer_pending_; }
    Clock::time_point last_sample() const { return last_sample_; }

    // ⌊(16 ms − elapsed) in nanoseconds / 1,000,000⌋ + 1 milliseconds, for elapsed below 16 ms.
    static std::chrono::milliseconds timer_delay(Clock::duration elapsed);

private:
    Clock::time_point last_sample_;
    bool timer_pending_ = false;
};

}  // namespace dunmora::platform
