/*
 * Computes fade alphas, formats durations and limits how often displays are enumerated again,
 * without reading a clock or touching a window. A fade is started by `begin_fade` and then
 * advanced by `fade_step` until it reports done, with the progress kept in the caller's
 * `FadeState`.
 */
#include "platform/overlay_fade.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace dunmora::platform {

std::uint8_t fade_alpha(std::uint8_t from, std::uint8_t to, std::chrono::nanoseconds elapsed,
                        std::chrono::nanoseconds duration) {
    double p = 1.0;
    if (duration.count() > 0) {
        const double e = std::chrono::duration<double>(elapsed).count();
        const double d = std::chrono::duration<double>(duration).count();
        p = std::min(e / d, 1.0);
    }
    // From 0 to 153, 90 ms into 180 ms, p is 0.5 and 76.5 rounds to 77. The clamp below also
    // covers a negative elapsed time.
    const double value = std::round(static_cast<double>(from) + (static_cast<double>(to) - from) * p);
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

bool begin_fade(FadeState& state, std::uint8_t target, bool animate, std::chrono::nanoseconds duration,
                SteadyInstant now) {
    if (animate && target != state.alpha) {
        // Starting from the current alpha lets a new fade take over a running one without a jump.
        state.from = state.alpha;
        state.to = target;
        state.fade_start = now;
        state.fade_duration = duration;
        state.fading = true;
        return true;
    }
    // Also ends a running fade when its current alpha already equals the new target.
    state.fading = false;
    state.alpha = target;
    return false;
}

FadeStep fade_step(FadeState& state, SteadyInstant now) {
    const auto elapsed = now - state.fade_start;
    const bool done = state.fade_duration.count() <= 0 || elapsed >= state.fade_duration;
    // Once the duration has passed, p is 1, so the last step lands exactly on `to`.
    state.alpha = fade_alpha(state.from, state.to, elapsed, state.fade_duration);
    if (done) state.fading = false;
    return {state.alpha, done};
}

std::string format_duration(std::chrono::nanoseconds duration) {
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
    // The integer part in the chosen unit, the rest as nanoseconds, and the size of one
    // unit's tenth in nanoseconds for the fraction digits.
    auto decimal = [](std::uint64_t whole, std::uint64_t rest, std::uint64_t tenth, const char* unit) {
        std::string out = fmt::format("{}", whole);
        if (rest != 0) {
            out += '.';
            // Leading zeros are kept and trailing ones dropped: 1,050,000,000 ns leaves a rest of
            // 50,000,000, which yields '0', then '5', and so "1.05s".
            while (rest != 0 && tenth != 0) {
                out += static_cast<char>('0' + rest / tenth);
                rest %= tenth;
                tenth /= 10;
            }
        }
        return out + unit;
    };
    if (total >= 1'000'000'000) return decimal(total / 1'000'000'000, total % 1'000'000'000, 100'000'000, "s");
    if (total >= 1'000'000) return decimal(total / 1'000'000, total % 1'000'000, 100'000, "ms");
    if (total >= 1'000) return decimal(total / 1'000, total % 1'000, 100, "\xC2\xB5s");
    return fmt::format("{}ns", total);
}

DisplayChangeGate::Decision DisplayChangeGate::open_or_wait(SteadyInstant now) {
    Decision d;
    if (now - last_ >= kInterval) {
        last_ = now;
        d.enumerate = true;
        if (retry_pending_) {
            retry_pending_ = false;
            d.cancel_retry = true;
        }
        return d;
    }
    // While a retry is pending, further changes return an empty decision, so a burst arms the
    // timer once.
    if (!retry_pending_) {
        retry_pending_ = true;
        // Rounded up so that the timer is not set to end before the gate opens: 50.3 ms after the
        // last run, 149.7 ms remain and the delay is 150 ms.
        d.retry = std::max(std::chrono::ceil<std::chrono::milliseconds>(last_ + kInterval - now),
                           std::chrono::milliseconds(1));
    }
    return d;
}

DisplayChangeGate::Decision DisplayChangeGate::on_change(SteadyInstant now) { return open_or_wait(now); }

DisplayChangeGate::Decision DisplayChangeGate::on_retry(SteadyInstant now) {
    // The timer has fired, so the flag is cleared first; if it fired too early, `open_or_wait` can
    // then arm it again.
    retry_pending_ = false;
    return open_or_wait(now);
}

}  // namespace dunmora::platform
