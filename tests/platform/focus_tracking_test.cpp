#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/focus_poll.hpp"
#include "platform/focus_throttle.hpp"
#include "platform/reveal.hpp"

namespace dunmora::platform {
namespace {

using namespace std::chrono_literals;
using Action = FocusThrottle::Action;
using Decision = FocusThrottle::Decision;
using Clock = FocusThrottle::Clock;

const Clock::time_point kStart{};

TEST(FocusThrottle, FirstEventAfterStartSamplesAtOnce) {
    FocusThrottle throttle(kStart + 1s);
    EXPECT_EQ(throttle.on_event(kStart + 1s), (Decision{Action::Sample, 0ms}));
    EXPECT_EQ(throttle.last_sample(), kStart + 1s);
}

TEST(FocusThrottle, TenEventsOneMillisecondApartAfterTwoMillisecondsArmOneTimerOfFifteen) {
    FocusThrottle throttle(kStart);
    throttle.sampled(kStart + 100ms);  // the sample taken before the message loop
    std::vector<Decision> decisions;
    for (int i = 0; i < 10; ++i) decisions.push_back(throttle.on_event(kStart + 102ms + i * 1ms));
    EXPECT_EQ(decisions[0], (Decision{Action::ArmTimer, 15ms}));
    for (int i = 1; i < 10; ++i) EXPECT_EQ(decisions[i], (Decision{Action::Fold, 0ms})) << i;
    EXPECT_TRUE(throttle.timer_pending());
    throttle.on_timer(kStart + 117ms);
    EXPECT_FALSE(throttle.timer_pending());
    EXPECT_EQ(throttle.last_sample(), kStart + 117ms);
    // The trailing sample restarts the 16 ms window.
    EXPECT_EQ(throttle.on_event(kStart + 120ms), (Decision{Action::ArmTimer, 14ms}));
}

TEST(FocusThrottle, AnEventExactlySixteenMillisecondsLaterSamplesDirectly) {
    FocusThrottle throttle(kStart);
    throttle.sampled(kStart + 50ms);
    EXPECT_EQ(throttle.on_event(kStart + 66ms), (Decision{Action::Sample, 0ms}));
    EXPECT_EQ(throttle.on_event(kStart + 66ms + 15999999ns), (Decision{Action::ArmTimer, 1ms}));
}

TEST(FocusThrottle, LateEventWhileTheTimerIsArmedSamplesAndTheTimerStillFires) {
    FocusThrottle throttle(kStart);
    throttle.sampled(kStart + 10ms);
    EXPECT_EQ(throttle.on_event(kStart + 11ms).action, Action::ArmTimer);
    // The timer message is late; an event comes 16 ms after the last sample.
    EXPECT_EQ(throttle.on_event(kStart + 26ms), (Decision{Action::Sample, 0ms}));
    EXPECT_TRUE(throttle.timer_pending());
    EXPECT_EQ(throttle.on_event(kStart + 27ms), (Decision{Action::Fold, 0ms}));
    throttle.on_timer(kStart + 28ms);
    EXPECT_FALSE(throttle.timer_pending());
}

TEST(FocusThrottle, TimerDelayIsTheRestInWholeMillisecondsPlusOne) {
    struct Case {
        Clock::duration elapsed;
        std::chrono::milliseconds delay;
    } cases[] = {
        {0ns, 17ms}, {1ns, 16ms}, {2ms, 15ms}, {15ms, 2ms}, {15500us, 1ms}, {15999999ns, 1ms}, {10500us, 6ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FocusThrottle::timer_delay(c.elapsed), c.delay) << c.elapsed.count() << " ns";
}

// ---------------------------------------------------------------------------------------

TEST(FocusPoll, SleepsThenSamplesThenSendsUntilASendFails) {
    std::vector<std::string> steps;
    int samples = 0;
    run_focus_poll(FocusPollSteps{
        [&] { steps.push_back("sleep"); },
        [&]() -> FocusEvent {
            ++samples;
            steps.push_back("sample");
            if (samples == 2) return focus::SystemOverview{};
            return focus::Lost{};
        },
        [&](FocusEvent event) {
            steps.push_back(std::holds_alternative<focus::Lost>(event) ? "send Lost" : "send SystemOverview");
            return samples < 3;  // the engine channel closes before the third send
        },
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"sleep", "sample", "send Lost", "sleep", "sample",
                                               "send SystemOverview", "sleep", "sample", "send Lost"}));
}

// One tick every 250 ms from the start, whatever the samples between them cost; ticks passed
// during a sample that ran over are skipped.
TEST(FocusPoll, TicksKeepTheirScheduleAndSkipThosePassedDuringALongSample) {
    using std::chrono::milliseconds;
    const PollSchedule::Clock::time_point t0{};
    PollSchedule schedule(t0, 250ms);
    struct Step {
        milliseconds now, next;
    } steps[] = {
        {0ms, 250ms},     // the first sleep
        {262ms, 500ms},   // after a sample of 12 ms: the interval is not stretched by it
        {740ms, 750ms},   // a sample of 240 ms still keeps the tick after it
        {1010ms, 1250ms}, // one of 260 ms missed the tick at 1000: the next is the one after
        {1900ms, 2000ms}, // one of 650 ms: 1500 and 1750 are skipped
        {2000ms, 2250ms}, // a sample that took no time
    };
    for (const auto& step : steps)
        EXPECT_EQ(schedule.next(t0 + step.now) - t0, step.next) << "at " << step.now.count() << " ms";
}

// ---------------------------------------------------------------------------------------

class FakeKeys final : public KeyStateReader {
public:
    bool control = false, shift = false, alt = false;
    mutable std::vector<ModifierKey> reads;
    bool is_down(ModifierKey key) const override {
        reads.push_back(key);
        switch (key) {
        case ModifierKey::Control: return control;
        case ModifierKey::Shift: return shift;
        case ModifierKey::Alt: return alt;
        }
        return false;
    }
};

TEST(ModifierHeld, ReadsOnlyTheKeysOfTheChosenCombination) {
    using K = ModifierKey;
    struct Case {
        const char* modifier;
        bool control, shift, alt;
        bool held;
        std::vector<K> reads;
    } cases[] = {
        {"Ctrl+Alt", true, false, true, true, {K::Control, K::Alt}},
        {"Ctrl+Alt", true, true, false, false, {K::Control, K::Alt}},
        {"Ctrl+Alt", false, false, true, false, {K::Control}},
        {"Ctrl+Shift", true, true, false, true, {K::Control, K::Shift}},
        {"Ctrl+Shift", true, false, true, false, {K::Control, K::Shift}},
        {"Ctrl+Shift", false, true, false, false, {K::Control}},
        {"Custom", true, true, true, false, {}},
        {"On", true, true, true, false, {}},
        {"Off", true, true, true, false, {}},
        {"ctrl+alt", true, false, true, false, {}},
        {"CTRL+SHIFT", true, true, false, false, {}},
        {"Ctrl+Alt ", true, false, true, false, {}},
        {"", true, true, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.modifier + "\"");
        FakeKeys keys;
        keys.control = c.control;
        keys.shift = c.shift;
        keys.alt = c.alt;
        EXPECT_EQ(modifier_held(c.modifier, keys), c.held);
        EXPECT_EQ(keys.reads, c.reads);
    }
}

TEST(RevealState, ReportsEachChangeOfTheHeldStateOnce) {
    RevealState state;
    std::vector<std::optional<bool>> reports;
    // Held over several repeated key events, released, then the setting changed while the
    // flag was still set and the next event reads "not held".
    for (bool held : {false, true, true, true, false, false, true, false})
        reports.push_back(state.update(held));
    EXPECT_EQ(reports, (std::vector<std::optional<bool>>{std::nullopt, true, std::nullopt, std::nullopt, false,
                                                         std::nullopt, true, false}));
}

}  // namespace
}  // namespace dunmora::platform
