/*
 * Decides from the last sample's time and one pending flag what a window event leads to; the
 * caller owns the timer and must report its firing through on_timer, which clears the flag.
 */
#include "platform/focus_throttle.hpp"

namespace dunmora::platform {

std::chrono::milliseconds FocusThrottle::timer_delay(Clock::duration elapsed) {
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(kFocusThrottleInterval - elapsed);
    // With 5 ms elapsed, 11 ms remain and the result is 12, so the timer does not fire before the
    // interval is over.
    return std::chrono::milliseconds(rest.count() / 1'000'000 + 1);
}

FocusThrottle::Decision FocusThrottle::on_event(Clock::time_point now) {
    const auto elapsed = now - last_sample_;
    if (elapsed >= kFocusThrottleInterval) {
        last_sample_ = now;
        return {Action::Sample, std::chrono::milliseconds(0)};
    }
    if (timer_pending_) return {Action::Fold, std::chrono::milliseconds(0)};
    timer_pending_ = true;
    return {Action::ArmTimer, timer_delay(elapsed)};
}

void FocusThrottle::on_timer(Clock::time_point now) {
    timer_pending_ = false;
    last_sample_ = now;
}

}  // namespace dunmora::platform
