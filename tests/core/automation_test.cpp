// Automation triggers, rest breaks and the ticker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <limits>

#include "core/engine/automation.hpp"
#include "core/engine/ticker.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

config::AutomationTrigger at(std::string id, std::string time, config::TriggerAction action, bool enabled = true) {
    return {std::move(id), "t", enabled, config::source::TimeOfDay{std::move(time)}, std::move(action)};
}
config::AutomationTrigger every(std::string id, std::uint32_t minutes, config::TriggerAction action,
                                bool enabled = true) {
    return {std::move(id), "t", enabled, config::source::Interval{minutes}, std::move(action)};
}

class AutomationTest : public EngineTest {
protected:
    void start_with(std::vector<config::AutomationTrigger> triggers) {
        auto config = config::default_config();
        config.triggers = std::move(triggers);
        start(config);
        app->clear();
    }
    // The engine started at 09:00 local time (08:00 UTC, offset +1 h).
    void at_local(unsigned hour, unsigned minute, unsigned second = 0) {
        clock->set(core::utc_instant(2026, 1, 31, hour - 1, minute, second));
    }
    // One tick through the command handler; the front-end events it emitted.
    Lines tick() {
        app->clear();
        command(cmd::AutomationTick{});
        return app->lines();
    }
};

TEST_F(AutomationTest, TimeOfDayFiresOncePerMinuteKey) {
    start_with({at("r", "09:05", config::action::RemindBreak{}), at("nine", "9:05", config::action::RemindBreak{})});
    at_local(9, 4, 59);
    EXPECT_EQ(tick(), Lines{});
    at_local(9, 5, 0);
    EXPECT_EQ(tick(), (Lines{"rest-break-remind null"}));  // "9:05" never matches
    at_local(9, 5, 30);
    EXPECT_EQ(tick(), Lines{});
    at_local(9, 5, 59);
    EXPECT_EQ(tick(), Lines{});
    at_local(9, 5, 10);  // clock moved back within the minute
    EXPECT_EQ(tick(), Lines{});
    EXPECT_EQ(ctx().fired_time_triggers, (std::map<std::string, std::string>{{"r", "2026-01-31 09:05"}}));
    clock->set(core::utc_instant(2026, 2, 1, 8, 5, 0));  // the next day
    EXPECT_EQ(tick(), (Lines{"rest-break-remind null"}));
}

TEST_F(AutomationTest, TimeOfDayActionsChangeDimming) {
    start_with({at("off", "09:01", config::action::SetEnabled{false}),
                at("dim", "09:02", config::action::SetIntensity{30})});
    ctx().hidden = false;
    at_local(9, 1);
    tick();
    EXPECT_EQ(sent(), (Lines{"Hide(animate=true)"}));
    EXPECT_FALSE(ctx().enabled);
    at_local(9, 2);
    tick();
    EXPECT_EQ(sent(), (Lines{"SetIntensity(30)"}));
    EXPECT_TRUE(ctx().enabled);
}

TEST_F(AutomationTest, IntervalFiresWhenThePeriodCountChanges) {
    start_with({every("rest", 30, config::action::RemindBreak{})});
    struct Step {
        std::chrono::seconds since_start;
        bool fires;
    };
    for (const auto& s : std::vector<Step>{{0s, false}, {29min + 59s, false}, {30min, true}, {30min + 30s, false},
                                           {59min + 30s, false}, {60min, true}, {60min + 30s, false},
                                           {185min, true},  // after a sleep of several periods: one time
                                           {185min + 30s, false}}) {
        clock->set(test_start() + s.since_start);
        EXPECT_EQ(tick(), s.fires ? Lines{"rest-break-remind null"} : Lines{}) << s.since_start.count();
    }
    EXPECT_EQ(ctx().interval_periods.at("rest"), 6);
}

TEST_F(AutomationTest, IntervalEdgeCases) {
    start_with({every("zero", 0, config::action::RemindBreak{}), every("off", 1, config::action::RemindBreak{}, false),
                every("edit", 30, config::action::RemindBreak{})});
    clock->set(test_start() - 5min);  // a clock before the start never fires
    EXPECT_EQ(tick(), Lines{});
    clock->set(test_start() + 1min);  // every_min 0 behaves as 1
    EXPECT_EQ(tick(), (Lines{"rest-break-remind null"}));
    clock->set(test_start() + 30min);
    EXPECT_EQ(tick(), (Lines{"rest-break-remind null", "rest-break-remind null"}));
    // Editing every_min: it fires at the next tick when the new count differs.
    std::get<config::source::Interval>(ctx().config.triggers[2].trigger).every_min = 10;
    clock->set(test_start() + 30min + 30s);
    EXPECT_EQ(tick(), (Lines{"rest-break-remind null"}));
    EXPECT_EQ(ctx().interval_periods.at("edit"), 3);
    EXPECT_EQ(ctx().interval_periods.count("off"), 0u);  // a disabled trigger never fires, its entries stay as they are
}

TEST_F(AutomationTest, ForceBreakDimsEverythingAndEndsAtItsTime) {
    start_with({every("force", 60, config::action::ForceBreak{5})});
    ctx().hidden = false;
    ctx().last_geometry = geometry(7);
    clock->set(test_start() + 60min);
    EXPECT_EQ(tick(), (Lines{"force-break-start 5"}));
    EXPECT_EQ(sent(), (Lines{"Dim(none, animate=true)"}));
    EXPECT_TRUE(build_snapshot(ctx()).force_break);
    clock->set(test_start() + 64min + 59s);
    EXPECT_EQ(tick(), Lines{});
    clock->set(test_start() + 65min);
    EXPECT_EQ(tick(), (Lines{"force-break-end null"}));
    EXPECT_EQ(sent(), (Lines{"Dim(target=7 holes=[0,0,800x600], animate=true)"}));
    EXPECT_FALSE(build_snapshot(ctx()).force_break);
    EXPECT_EQ(logs.lines(), (Lines{"INFO dunmora_lib::core::engine: automation: force break started (5 min)",
                                   "INFO dunmora_lib::core::engine: automation: force break ended"}));
}

TEST_F(AutomationTest, ExpiredBreakEndsBeforeADueForceBreakStarts) {
    start_with({every("force", 30, config::action::ForceBreak{20})});
    clock->set(test_start() + 30min);
    EXPECT_EQ(tick(), (Lines{"force-break-start 20"}));
    clock->set(test_start() + 60min);
    EXPECT_EQ(tick(), (Lines{"force-break-end null", "force-break-start 20"}));
    EXPECT_EQ(run_automation(ctx()), std::vector<AutomationEvent>{});
}

TEST_F(AutomationTest, ForceBreakOfZeroMinutesLastsOneAndReportsZero) {
    start_with({});
    EXPECT_EQ(apply_trigger_action(ctx(), config::action::ForceBreak{0}),
              (std::optional<AutomationEvent>{automation_event::ForceBreakStart{0}}));
    EXPECT_EQ(ctx().force_break_until, test_start() + 60s);
    clock->set(test_start() + 59s);
    EXPECT_EQ(tick(), Lines{});
    clock->set(test_start() + 60s);
    EXPECT_EQ(tick(), (Lines{"force-break-end null"}));
}

TEST_F(AutomationTest, ForceBreakWhileOffDimsThenHidesAtTheEnd) {
    start_with({});
    command(cmd::SetEnabled{false});
    sent();
    apply_trigger_action(ctx(), config::action::ForceBreak{1});
    EXPECT_EQ(sent(), (Lines{"Dim(none, animate=true)"}));
    EXPECT_FALSE(ctx().hidden);
    clock->advance(61s);
    EXPECT_EQ(tick(), (Lines{"force-break-end null"}));
    EXPECT_EQ(sent(), (Lines{"Hide(animate=false)"}));
    EXPECT_TRUE(ctx().hidden);
}

// The overlays' strength at each Dim sent since the last call, as the overlay host sees it:
// the last SetIntensity before it.
class OverlayLevel {
public:
    std::vector<int> at_dims(const Lines& sent) {
        std::vector<int> out;
        for (const auto& line : sent) {
            if (line.starts_with("SetIntensity(")) level_ = std::stoi(line.substr(13));
            if (line.starts_with("Dim(")) out.push_back(level_);
        }
        return out;
    }

private:
    int level_ = -1;  // not set yet
};

// The slider at 0 switches dimming off; a force break still dims every display visibly, with
// the last intensity above 0, else the active profile's, else the default.
TEST_F(AutomationTest, ForceBreakAfterIntensityZeroIsVisible) {
    struct Case {
        const char* name;
        std::uint8_t start_intensity;    // the active profile's at the start
        std::vector<std::uint8_t> set;  // SetIntensity commands before the break
        std::uint8_t profile_intensity;  // the active profile's at the break
        int dims_with;
    };
    const Case cases[] = {
        {"last above 0", 55, {40, 0}, 55, 40},
        {"clamped", 55, {250, 0}, 55, 100},
        {"the profile's", 0, {0}, 65, 65},  // no intensity above 0 yet
        {"the default", 0, {0}, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = config::default_config();
        config.profiles.front().intensity = c.start_intensity;
        start(config, {}, true);
        OverlayLevel level;
        for (auto v : c.set) command(cmd::SetIntensity{v});
        ctx().config.profiles.front().intensity = c.profile_intensity;
        level.at_dims(sent());
        apply_trigger_action(ctx(), config::action::ForceBreak{5});
        auto lines = sent();
        EXPECT_EQ(lines.back(), "Dim(none, animate=true)");
        EXPECT_EQ(level.at_dims(lines), std::vector<int>{c.dims_with});
        EXPECT_EQ(ctx().intensity, 0);  // the snapshot keeps what the user set
        // Releasing the reveal modifier during the break shows it at the same strength.
        command(cmd::Reveal{true});
        command(cmd::Reveal{false});
        EXPECT_EQ(level.at_dims(sent()), std::vector<int>{c.dims_with});
        clock->advance(6min);
        EXPECT_EQ(tick(), (Lines{"force-break-end null"}));
        EXPECT_EQ(sent(), (Lines{"Hide(animate=false)"}));
        // The next intensity above 0 reaches the overlays as set.
        command(cmd::SetIntensity{30});
        EXPECT_EQ(sent().front(), "SetIntensity(30)");
    }
}

TEST_F(AutomationTest, ForceBreakAfterAZeroProfileUsesTheLastIntensityAboveZero) {
    auto config = config::default_config();
    config.profiles.push_back(profile("zero", "Zero", 0));
    start(config, {}, true);
    OverlayLevel level;
    command(cmd::SetIntensity{70});
    command(cmd::ActivateProfile{"zero"});
    level.at_dims(sent());
    apply_trigger_action(ctx(), config::action::ForceBreak{5});
    EXPECT_EQ(level.at_dims(sent()), std::vector<int>{70});
}

TEST_F(AutomationTest, HugeStoredBreakLengthsSaturate) {
    start_with({});
    apply_trigger_action(ctx(), config::action::ForceBreak{std::numeric_limits<std::uint32_t>::max()});
    EXPECT_EQ(ctx().force_break_until, core::Instant::max());
    clock->set(core::utc_instant(2262, 1, 1));
    EXPECT_EQ(tick(), Lines{});  // still running
    EXPECT_TRUE(build_snapshot(ctx()).force_break);
    clock->set(core::Instant::max() - 10s);
    apply_trigger_action(ctx(), config::action::ForceBreak{120});
    EXPECT_EQ(ctx().force_break_until, core::Instant::max());
    EXPECT_EQ(tick(), Lines{});
}

TEST_F(AutomationTest, ActivateProfileOfADeletedProfileIsOneWarning) {
    start_with({every("gone", 1, config::action::ActivateProfile{"gone-profile"})});
    clock->set(test_start() + 1min);
    EXPECT_FALSE(command(cmd::AutomationTick{}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logs.lines(),
              (Lines{"WARN dunmora_lib::core::engine: automation trigger: unknown profile: gone-profile"}));
}

TEST_F(AutomationTest, TickPersistsOnlyWhenTheConfigurationChanged) {
    auto config = config::default_config();
    config.profiles.push_back(profile("eye", "Eye", 55));
    config.triggers = {every("rest", 30, config::action::RemindBreak{}), every("eye", 60, config::action::ActivateProfile{"eye"})};
    start(config);
    for (auto [since, persisted] : std::vector<std::pair<std::chrono::minutes, bool>>{
             {0min, false}, {30min, false}, {60min, true}, {61min, false}}) {
        std::filesystem::remove(dir.path() / "store.json");
        clock->set(test_start() + since);
        message(message::Command{cmd::AutomationTick{}});
        EXPECT_EQ(stored_config().has_value(), persisted) << since.count();
    }
    EXPECT_EQ(ctx().config.active_profile_id, "eye");
}

TEST(AutomationTicker, SendsATickEveryIntervalUntilTheChannelCloses) {
    auto [tx, rx] = util::make_channel<EngineMessage>();
    std::optional<EngineReceiver> receiver(std::move(rx));
    std::vector<std::chrono::milliseconds> sleeps;
    std::size_t ticks = 0;
    run_automation_ticker(tx, [&](std::chrono::milliseconds d) {
        sleeps.push_back(d);
        while (auto m = receiver->try_recv()) {
            ASSERT_TRUE(std::holds_alternative<message::Command>(*m));
            EXPECT_TRUE(std::holds_alternative<cmd::AutomationTick>(std::get<message::Command>(*m).command));
            ++ticks;
        }
        if (sleeps.size() == 3) receiver.reset();  // the engine is gone
    });
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>(3, 30000ms)));
    EXPECT_EQ(ticks, 2u);
}

TEST(AutomationTicker, ThreadTicksForReal) {
    auto [tx, rx] = util::make_channel<EngineMessage>();
    auto ticker = spawn_automation_ticker(tx, 5ms);
    ASSERT_TRUE(ticker);
    tx = EngineSender();
    for (int i = 0; i < 2; ++i) {
        auto m = rx.recv_for(5s);
        ASSERT_TRUE(m);
        EXPECT_TRUE(std::holds_alternative<message::Command>(*m));
    }
    // Stopping cuts its wait short, whatever the interval, and joins it.
    EXPECT_TRUE((*ticker)->stop());
    EXPECT_TRUE((*ticker)->ended());
}

TEST(AutomationTicker, StopEndsAThreadInItsLongWaitAndAFailedSendEndsItToo) {
    auto [tx, rx] = util::make_channel<EngineMessage>();
    std::optional<EngineReceiver> receiver(std::move(rx));

    // In its 30 s wait: the stop cuts it short, and no tick goes out on the way (none can be
    // due before 30 s).
    auto waiting = spawn_automation_ticker(tx, 30000ms);
    ASSERT_TRUE(waiting);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE((*waiting)->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(receiver->queued(), 0u) << "a stopped ticker sends nothing on its way out";
    waiting->reset();

    // While it ticks: once stopped it sends nothing more, and it lets go of the channel, so
    // that with the test's own sender gone the channel ends at once (a ticker that still ran
    // would tick every millisecond, or at least keep the channel open).
    auto ticking = spawn_automation_ticker(tx, 1ms);
    ASSERT_TRUE(ticking);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(receiver->recv_for(5s)) << "it ticks";
    ASSERT_TRUE((*ticking)->stop());
    while (receiver->try_recv()) {
    }  // sent before it stopped
    tx = EngineSender();
    const auto stopped_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(receiver->recv_for(5s)) << "a stopped ticker sends nothing more";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 4s) << "the stopped ticker still holds the channel";

    // The engine is gone: the next send fails and the loop ends by itself.
    auto [tx2, rx2] = util::make_channel<EngineMessage>();
    receiver.emplace(std::move(rx2));
    auto failing = spawn_automation_ticker(tx2, 1ms);
    ASSERT_TRUE(failing);
    tx2 = EngineSender();
    ASSERT_TRUE(receiver->recv_for(5s));
    receiver.reset();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(*failing)->ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE((*failing)->ended());
}

}  // namespace
}  // namespace dunmora::testing
