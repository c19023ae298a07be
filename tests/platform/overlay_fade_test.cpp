// Fade arithmetic, duration texts and the display-change gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/overlay_fade.hpp"

namespace dunmora::platform {
namespace {

using namespace std::chrono_literals;

// Each instant in these tests is an offset from this fixed point and is passed in by hand, so no
// clock is read and no test has to wait. A default-constructed instant that slipped into the
// arithmetic would show up as an error of 1000 s.
const SteadyInstant t0 = SteadyInstant{} + 1000s;

// The alpha is from + (to − from) × elapsed / duration, with halves going up: 3 to 0 at half time
// is 1.5 and gives 2. An elapsed time beyond the duration gives the target, and so does a duration
// of zero.
TEST(OverlayFade, AlphaAlongAFade) {
    struct Case {
        // Plain ints, because a std::uint8_t streams as a character and the failure text below
        // prints both alphas.
        int from, to;
        std::chrono::nanoseconds elapsed, duration;
        int expected;
    } cases[] = {
        {0, 102, 0ms, 180ms, 0},       {0, 102, 90ms, 180ms, 51},     {0, 102, 180ms, 180ms, 102},
        {0, 102, 500ms, 180ms, 102},   {102, 0, 90ms, 180ms, 51},     {0, 1, 90ms, 180ms, 1},  // 0.5 rounds up
        {3, 0, 90ms, 180ms, 2},        {0, 255, 1ms, 0ms, 255},       {10, 200, 16ms, 1ms, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fade_alpha(static_cast<std::uint8_t>(c.from), static_cast<std::uint8_t>(c.to), c.elapsed, c.duration),
                  c.expected)
            << c.from << "->" << c.to << " at " << c.elapsed.count();
}

TEST(OverlayFade, AFadeOf180msFrom0To102EndsExactlyOnItsTarget) {
    FadeState s;
    ASSERT_TRUE(begin_fade(s, 102, true, 180ms, t0));
    EXPECT_TRUE(s.fading);
    EXPECT_EQ(fade_step(s, t0 + 90ms).alpha, 51);
    EXPECT_TRUE(s.fading);
    // At 250 ms the straight line would give about 142, so the step has to stop at 102. It also
    // clears fading, which ends the fade without a separate call.
    const FadeStep last = fade_step(s, t0 + 250ms);  // a late timer message
    EXPECT_EQ(last.alpha, 102);
    EXPECT_TRUE(last.done);
    EXPECT_FALSE(s.fading);
}

TEST(OverlayFade, AnInterruptedFadeContinuesFromTheAlphaReachedOverANewFullDuration) {
    FadeState s;
    s.alpha = 102;
    ASSERT_TRUE(begin_fade(s, 0, true, 180ms, t0));
    EXPECT_EQ(fade_step(s, t0 + 90ms).alpha, 51);
    // The second fade starts from the alpha of the last step, 51, not from the 102 the first one
    // began with. Its clock starts at 100 ms, so it is half done at 190 ms, still running at 270
    // ms and finished at 280 ms.
    ASSERT_TRUE(begin_fade(s, 40, true, 180ms, t0 + 100ms));
    EXPECT_EQ(s.from, 51);
    EXPECT_EQ(s.to, 40);
    EXPECT_EQ(fade_step(s, t0 + 190ms).alpha, 46);  // 51 − 11 × 0.5 = 45.5
    EXPECT_FALSE(fade_step(s, t0 + 270ms).done);
    EXPECT_EQ(fade_step(s, t0 + 280ms).alpha, 40);
}

TEST(OverlayFade, AnAnimatedFadeToTheCurrentAlphaStopsARunningFadeAtOnce) {
    FadeState s;
    ASSERT_TRUE(begin_fade(s, 200, true, 180ms, t0));
    fade_step(s, t0 + 45ms);
    // 45 of 180 ms towards 200 gives 50. Asking for that same value leaves nothing to animate, so
    // begin_fade returns false and must also drop the old target, or the next step would carry on
    // to 200.
    const std::uint8_t reached = s.alpha;
    EXPECT_FALSE(begin_fade(s, reached, true, 180ms, t0 + 50ms));
    EXPECT_FALSE(s.fading);
    EXPECT_EQ(s.alpha, reached);
}

TEST(OverlayFade, AFadeWithoutAnimationStopsTheRunningFadeAtTheTarget) {
    FadeState s;
    ASSERT_TRUE(begin_fade(s, 200, true, 180ms, t0));
    fade_step(s, t0 + 45ms);
    // The state itself takes the target here: alpha is 0 on return, with no fade_step needed.
    // False means that no fade is left to run.
    EXPECT_FALSE(begin_fade(s, 0, false, 180ms, t0 + 50ms));
    EXPECT_FALSE(s.fading);
    EXPECT_EQ(s.alpha, 0);
}

// A unit fits when the value is at least one of it, so 999 ns stays in ns, while 60 s stays in
// seconds because no larger unit is used. Trailing zeros of the fraction are dropped, yet all nine
// digits appear when needed. The micro sign is expected as its two UTF-8 bytes.
TEST(OverlayFade, DurationsUseTheLargestFittingUnitAndOnlyTheNeededDigits) {
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {180ms, "180ms"},          {1500ms, "1.5s"},       {1ms, "1ms"},        {1s, "1s"},
        {60s, "60s"},              {1001ms, "1.001s"},     {1500us, "1.5ms"},   {16500ns, "16.5\xC2\xB5s"},
        {999ns, "999ns"},          {0ns, "0ns"},           {std::chrono::milliseconds(4294967295u), "4294967.295s"},
        {1000000001ns, "1.000000001s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(format_duration(d), text) << d.count();
}

// ---- the display-change gate -------------------------------------------------------------

TEST(DisplayChangeGate, TheFirstChangeAfterTheStartIsActedOnAtOnce) {
    DisplayChangeGate gate(t0);
    EXPECT_TRUE(gate.on_change(t0).enumerate);
}

TEST(DisplayChangeGate, TwoChanges50msApartGiveOneEnumerationNowAndOneTrailing) {
    DisplayChangeGate gate(t0);
    EXPECT_TRUE(gate.on_change(t0).enumerate);
    // The gate lets one enumeration through per 200 ms, counted from the last one. At 50 ms the
    // change is refused and the caller is told to come back in 200 − 50 = 150 ms.
    const auto refused = gate.on_change(t0 + 50ms);
    EXPECT_FALSE(refused.enumerate);
    EXPECT_EQ(refused.retry, std::optional(150ms));
    // More changes in the same window arm nothing more.
    const auto again = gate.on_change(t0 + 120ms);
    EXPECT_FALSE(again.enumerate);
    EXPECT_FALSE(again.retry);
    EXPECT_TRUE(gate.on_retry(t0 + 200ms).enumerate);
    EXPECT_FALSE(gate.retry_pending());
}

TEST(DisplayChangeGate, AThirdChange250msAfterTheFirstWaitsForTheTrailingRunToAge) {
    DisplayChangeGate gate(t0);
    gate.on_change(t0);
    gate.on_change(t0 + 50ms);
    ASSERT_TRUE(gate.on_retry(t0 + 200ms).enumerate);
    // The trailing run at 200 ms counts as the latest enumeration, so the gate stays shut until
    // 400 ms. Measured from the first change, 250 ms would already have been enough.
    const auto third = gate.on_change(t0 + 250ms);
    EXPECT_FALSE(third.enumerate);
    EXPECT_EQ(third.retry, std::optional(150ms));
    EXPECT_TRUE(gate.on_retry(t0 + 400ms).enumerate);
}

TEST(DisplayChangeGate, WithoutAnyRefusalThereIsNoTrailingRun) {
    DisplayChangeGate gate(t0);
    EXPECT_FALSE(gate.on_change(t0).retry);
    const auto later = gate.on_change(t0 + 250ms);
    EXPECT_TRUE(later.enumerate);
    EXPECT_FALSE(later.retry);
    EXPECT_FALSE(gate.retry_pending());
}

TEST(DisplayChangeGate, AnEarlyTimerRearmsAndAChangeAfterTheGateOpenedCancelsTheTrailingRun) {
    DisplayChangeGate gate(t0);
    gate.on_change(t0);
    gate.on_change(t0 + 10ms);
    // The refusal at 10 ms asked for a retry at 200 ms. A timer that comes at 195 ms must not
    // enumerate, and gets the remaining 5 ms instead.
    const auto early = gate.on_retry(t0 + 195ms);
    EXPECT_FALSE(early.enumerate);
    EXPECT_EQ(early.retry, std::optional(5ms));
    const auto change = gate.on_change(t0 + 205ms);  // the timer message is still on its way
    EXPECT_TRUE(change.enumerate);
    // The change at 205 ms has done the work of the trailing run, so the caller is told to drop
    // its timer.
    EXPECT_TRUE(change.cancel_retry);
}

// A burst of changes every 10 ms for half a second, with the trailing timer firing when
// due: the last enumeration comes after the last change, and enumerations stay 200 ms apart.
TEST(DisplayChangeGate, ABurstEndsWithAnEnumerationAfterItsLastChange) {
    DisplayChangeGate gate(t0);
    std::optional<SteadyInstant> timer;
    std::vector<SteadyInstant> enumerations;
    // Plays the caller's part: the gate only returns decisions, and the timer lives here. An old
    // timer is cancelled before a new one is set, so a decision with both would keep the new one.
    auto carry_out = [&](const DisplayChangeGate::Decision& d, SteadyInstant now) {
        if (d.cancel_retry) timer.reset();
        if (d.retry) timer = now + *d.retry;
        if (d.enumerate) enumerations.push_back(now);
    };
    const SteadyInstant last_change = t0 + 500ms;
    for (auto now = t0; now <= t0 + 1s; now += 1ms) {
        if (timer && *timer <= now) {
            // Cleared before on_retry is asked, because its decision may arm the timer again and a
            // later reset would lose that.
            timer.reset();
            carry_out(gate.on_retry(now), now);
        }
        // A change due in the same millisecond comes after the timer. At 200 ms the trailing run
        // enumerates first, then the change is refused and arms a retry for 400 ms.
        if (now <= last_change && (now - t0) % 10ms == 0ms) carry_out(gate.on_change(now), now);
    }
    ASSERT_FALSE(enumerations.empty());
    EXPECT_GE(enumerations.back(), last_change);
    EXPECT_FALSE(timer);
    for (std::size_t i = 1; i < enumerations.size(); ++i) EXPECT_GE(enumerations[i] - enumerations[i - 1], 200ms);
    EXPECT_EQ(enumerations.size(), 4u);  // 0, 200, 400 and the trailing one at 600 ms
}

}  // namespace
}  // namespace dunmora::platform
