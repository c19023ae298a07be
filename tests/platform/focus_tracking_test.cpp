#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/focus_poll.hpp"
#include "platform/focus_throttle.hpp"
#include "platform/reveal.hpp"
#include "support/fake_desktop.hpp"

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

TEST(FocusPoll, AGlanceAsksForTheForegroundAndItsRectangleOnly) {
    testing::FakeDesktop desktop;
    desktop.windows = {testing::window_at(0x11, 5, 0, 0, 100, 100), testing::window_at(0x22, 6, 10, 10, 50, 50)};
    desktop.foreground = 0x22;
    EXPECT_EQ(glance_desktop(desktop), (DesktopGlance{0x22, EdgeRect{10, 10, 60, 60}}));
    EXPECT_EQ(desktop.enumerations, 0);
    EXPECT_TRUE(desktop.path_queries.empty());

    desktop.foreground = 0;
    EXPECT_EQ(glance_desktop(desktop), (DesktopGlance{0, std::nullopt}));
}

TEST(FocusPoll, TheSamplerSamplesAfreshOnlyWhenTheGlanceOrDisplaysChangeOrTheSampleIsOld) {
    const DesktopGlance base{0x11, EdgeRect{0, 0, 100, 100}};
    const std::vector<DisplayInfo> one{{"D1", {0, 0, 1920, 1080}, true, 1.0, std::nullopt}};
    int samples = 0;
    PollSampler sampler(4);
    auto tick = [&](DesktopGlance glance, const std::vector<DisplayInfo>& displays) {
        const int before = samples;
        const FocusEvent event = sampler.next(std::move(glance), displays, [&](const std::vector<DisplayInfo>& d) {
            ++samples;
            FocusInfo info;
            info.wid = static_cast<WindowId>(samples);
            info.display_id = d.empty() ? "" : d.front().id;
            return FocusEvent{focus::Window{info}};
        });
        const auto& info = std::get<focus::Window>(event).info;
        return std::string(samples > before ? "sample " : "again ") + std::to_string(info.wid) + " " + info.display_id;
    };
    auto moved = base;
    moved.foreground_rect = EdgeRect{5, 0, 105, 100};
    auto other = base;
    other.foreground = 0x22;
    auto back = base;  // the first window again after another one
    auto two = one;
    two.push_back({"D2", {1920, 0, 1920, 1080}, false, 1.0, std::nullopt});
    auto nan_frame = one;
    nan_frame[0].frame.x = std::numeric_limits<double>::quiet_NaN();

    const std::vector<std::string> got = {
        tick(base, one),       tick(base, one),      tick(moved, one),     tick(moved, one),      tick(other, one),
        tick(back, one),  tick(back, two), tick(back, two), tick(back, two), tick(back, two),
        tick(back, two),  tick(back, nan_frame), tick(back, nan_frame)};
    EXPECT_EQ(got, (std::vector<std::string>{
                       "sample 1 D1", "again 1 D1", "sample 2 D1", "again 2 D1", "sample 3 D1",
                       "sample 4 D1", "sample 5 D1", "again 5 D1", "again 5 D1", "again 5 D1",
                       "sample 6 D1",  // the fourth tick after the last full sample
                       "sample 7 D1", "sample 8 D1"}));
}

TEST(FocusPoll, ASampleRecordedByTheOtherRouteIsTheOneThePollRepeats) {
    const DesktopGlance glance{0x11, EdgeRect{0, 0, 100, 100}};
    const std::vector<DisplayInfo> displays{{"D1", {0, 0, 1920, 1080}, true, 1.0, std::nullopt}};
    auto window = [](WindowId wid) {
        FocusInfo info;
        info.wid = wid;
        return FocusEvent{focus::Window{info}};
    };
    int samples = 0;
    auto sample = [&](const std::vector<DisplayInfo>&) { return window(static_cast<WindowId>(++samples)); };
    PollSampler sampler(100);
    EXPECT_EQ(sampler.next(glance, displays, sample), window(1));
    sampler.record(glance, displays, window(7));  // the window-event route saw a change the glance does not show
    EXPECT_EQ(sampler.next(glance, displays, sample), window(7));
    EXPECT_EQ(samples, 1);
    sampler.record(DesktopGlance{0x22, std::nullopt}, displays, window(8));
    EXPECT_EQ(sampler.next(glance, displays, sample), window(2));  // the glance differs from the recorded one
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
