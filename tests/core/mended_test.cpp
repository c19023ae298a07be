// Behaviours mended on top of the original engine description, one test each.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/json.hpp"
#include "core/engine/automation.hpp"
#include "core/engine/config_ops.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using Lines = std::vector<std::string>;

// The default profile has intensity 40, so 65 shows that start sends the active profile's own
// value. The third argument keeps the commands of the start itself for sent(); tests that leave it
// out see only what comes after.
TEST_F(EngineTest, StartGivesTheOverlaysTheActiveIntensity) {
    auto config = config::default_config();
    config.profiles[0].intensity = 65;
    start(config, {}, true);
    EXPECT_EQ(sent(), (Lines{"SetFadeDuration(180)", "SetIntensity(65)", "ConfigureDisplays([])"}));
}

TEST_F(EngineTest, ShowingAgainAfterIntensityZeroNeverShowsAStaleIntensity) {
    struct Case {
        const char* name;
        EngineCommand command;
    };
    // Both ways of switching dimming back on run from the same state: overlays shown at 40, then
    // hidden by intensity 0.
    for (const auto& c : std::vector<Case>{{"SetEnabled(true)", cmd::SetEnabled{true}}, {"Toggle", cmd::Toggle{}}}) {
        start();
        shown(ctx());
        command(cmd::SetIntensity{0});
        EXPECT_EQ(sent(), (Lines{"Hide(animate=true)"})) << c.name;
        // Intensity 0 only sent a hide, never a SetIntensity. Switching on must therefore send 0
        // before the dim, or the overlays would come back at 40.
        command(c.command);
        // The overlays still hold 40; the snapshot says 0.
        EXPECT_EQ(sent(), (Lines{"SetIntensity(0)", kDimG})) << c.name;
        EXPECT_EQ(build_snapshot(ctx()).intensity, 0) << c.name;
        EXPECT_TRUE(build_snapshot(ctx()).enabled) << c.name;
        // Once in step, no further SetIntensity.
        command(cmd::Reveal{true});
        // Releasing the modifier shows the overlays again. They already hold 0 by now, so the hide
        // and the dim are the whole list.
        command(cmd::Reveal{false});
        EXPECT_EQ(sent(), (Lines{"Hide(animate=false)", kDimG})) << c.name;
    }
}

// While a forced break runs, whatever shows the overlays again must send Dim(none) and not the
// last focus geometry. Each case prepares a state in setup, and only the commands sent by act are
// compared.
TEST_F(EngineTest, ForceBreakKeepsEveryDisplayDimmed) {
    struct Case {
        const char* name;
        std::function<void(EngineTest&)> setup;
        std::function<void(EngineTest&)> act;
        Lines overlay;
    };
    const std::vector<Case> cases = {
        {"releasing the reveal modifier", [](EngineTest& t) { t.command(cmd::Reveal{true}); },
         [](EngineTest& t) { t.command(cmd::Reveal{false}); }, {"Dim(none, animate=true)"}},
        {"releasing the reveal modifier while dimming is off",
         [](EngineTest& t) {
             // With dimming switched off directly in the context, only the break is left as a
             // reason to dim on release.
             t.ctx().enabled = false;
             t.command(cmd::Reveal{true});
         },
         [](EngineTest& t) { t.command(cmd::Reveal{false}); }, {"Dim(none, animate=true)"}},
        {"activating a profile", [](EngineTest&) {},
         [](EngineTest& t) { t.command(cmd::ActivateProfile{"standard"}); },
         {"SetIntensity(40)", "ConfigureDisplays([D1 rgb(0,0,0) override=none])", "Dim(none, animate=true)"}},
        {"the common tail of a configuration operation", [](EngineTest&) {},
         [](EngineTest& t) { apply_common_tail(t.ctx()); },
         {"ConfigureDisplays([D1 rgb(0,0,0) override=none])", "Dim(none, animate=true)"}},
        {"the common tail while the reveal modifier hides everything",
         [](EngineTest& t) { t.command(cmd::Reveal{true}); }, [](EngineTest& t) { apply_common_tail(t.ctx()); },
         {"ConfigureDisplays([D1 rgb(0,0,0) override=none])"}},
    };
    for (const auto& c : cases) {
        start(config::default_config(), {display("D1", 0, 0, 1920, 1080, true)});
        shown(ctx());
        // The break starts after the overlays were shown, so there is a last geometry that must
        // stay unused until the break ends.
        apply_trigger_action(ctx(), config::action::ForceBreak{5});
        c.setup(*this);
        // Drops what the break and setup sent, so that sent() below holds the commands of act
        // alone.
        overlay.drain();
        c.act(*this);
        EXPECT_EQ(sent(), c.overlay) << c.name;
        // None of these actions may end the break, so its end time must still be set.
        EXPECT_TRUE(ctx().force_break_until) << c.name;
    }
    // Outside a break the common tail shows the last geometry again.
    start(config::default_config(), {display("D1", 0, 0, 1920, 1080, true)});
    shown(ctx());
    apply_common_tail(ctx());
    EXPECT_EQ(sent(), (Lines{"ConfigureDisplays([D1 rgb(0,0,0) override=none])", kDimG}));
}

// Start already sent 180, so the first tail leaves the fade out. After the edit to 300 the second
// tail sends it, and fade_ms follows.
TEST_F(EngineTest, CommonTailSendsTheFadeOnlyWhenItChanged) {
    start(config::default_config());
    apply_common_tail(ctx());
    EXPECT_EQ(sent(), (Lines{"ConfigureDisplays([])"}));  // hidden: no Dim
    // Edited in the config directly, with no command, so it is the tail that has to notice the new
    // duration.
    ctx().config.profiles[0].animation.duration_ms = 300;
    apply_common_tail(ctx());
    EXPECT_EQ(sent(), (Lines{"SetFadeDuration(300)", "ConfigureDisplays([])"}));
    EXPECT_EQ(ctx().fade_ms, 300u);
}

TEST_F(EngineTest, AutomationTickWritesTheStoreOnlyAfterAChange) {
    start();  // the preset triggers: nothing is due at 09:00
    // The ticks fall at 0, 30 and 60 seconds after the start.
    for (int i = 0; i < 3; ++i) {
        message(message::Command{cmd::AutomationTick{}});
        clock->advance(std::chrono::seconds(30));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "store.json"));
    // Parentheses make three copies of the name, one per tick: each tick announces the state even
    // when nothing is saved.
    EXPECT_EQ(app->names(), (Lines(3, "engine-state-changed")));
}

TEST_F(EngineTest, PersistFailuresOfCommandsAreLogged) {
    // An empty path means the data folder is unknown, so the save behind the toggle fails.
    env.stores = std::make_shared<desktop::StoreService>(std::filesystem::path());
    start();
    message(message::Command{cmd::ToggleDisplay{"D1"}});
    EXPECT_EQ(logs.lines(), (Lines{"WARN dunmora_lib::core::engine: persist config failed: the application data folder is unknown"}));
    EXPECT_EQ(ctx().config.displays.size(), 1u);  // kept for the next save
}

// Clamping applies to what is sent, not to what is stored: 200 and 255 both go out as 100, while
// the snapshot keeps the stored numbers.
TEST_F(EngineTest, StoredIntensityAbove100IsClampedWhereItReachesTheOverlay) {
    auto config = config::default_config();
    config.profiles[0].intensity = 200;
    config.profiles.push_back(profile("loud", "Loud", 255));
    // The display's own intensity of 180 is clamped as well, hence override=100 in both lists.
    config.displays = {{"D1", true, 180, {}, {}}};
    start(config, {display("D1", 0, 0, 1920, 1080, true)}, true);
    EXPECT_EQ(sent(), (Lines{"SetFadeDuration(180)", "SetIntensity(100)", "ConfigureDisplays([D1 rgb(0,0,0) override=100])"}));
    EXPECT_EQ(build_snapshot(ctx()).intensity, 200);
    command(cmd::ActivateProfile{"loud"});
    EXPECT_EQ(sent(), (Lines{"SetIntensity(100)", "ConfigureDisplays([D1 rgb(0,0,0) override=100])"}));
    EXPECT_EQ(build_snapshot(ctx()).intensity, 255);
    // Marked as showing by hand, so that the reveal has something to hide.
    ctx().hidden = false;
    command(cmd::Reveal{true});
    command(cmd::Reveal{false});  // no last geometry: nothing to show
    EXPECT_EQ(sent(), (Lines{"Hide(animate=false)"}));
}

}  // namespace
}  // namespace dunmora::testing
