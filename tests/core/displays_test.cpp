// Per-display overlay settings and the system's light/dark appearance.
#include <gtest/gtest.h>

#include "core/engine/displays.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using Lines = std::vector<std::string>;

// Checks what the engine sends to the overlay when display settings, the display list or the
// system's light/dark mode change. The tests build a config, pass it to start(), call engine
// functions or commands, then compare the text of the queued overlay commands, the config and the
// app events with expected values. sent() empties the queue, so a comparison covers just the
// commands since the previous drain. start() discards the commands of the engine's own start, so
// the expected lists hold nothing from it. The last test needs no engine: it calls a function on a
// plain trigger list.
std::vector<platform::DisplayInfo> three_displays() {
    // The three frames touch without overlapping: C spans x from -1600 to 0, A from 0 to 1920, and
    // B starts at 1920. C covers negative coordinates and B a scale other than 1.
    return {display("A", 0, 0, 1920, 1080, true), display("B", 1920, 0, 1280, 1024, false, 1.25),
            display("C", -1600, 0, 1600, 900)};
}

// Adds "warm" without activating it, so its colour 255,168,80 shows up in a command only where a
// display entry names it. The active profile's colour is black, which is why the other displays
// read rgb(0,0,0). Its intensity of 55 must not appear as an override.
config::AppConfig two_profiles() {
    auto c = config::default_config();
    c.triggers.clear();
    c.profiles.push_back(profile("warm", "Warm", 55, {255, 168, 80}));
    return c;
}

// Each case edits its own config, restarts the engine and asks for one refresh. The expected text
// lists every display that should get an overlay, in the order of three_displays(), so a missing,
// extra or reordered display fails the case.
TEST_F(EngineTest, ConfigureDisplaysContents) {
    struct Case {
        const char* name;
        std::function<void(config::AppConfig&)> edit;
        std::string sent;
    };
    for (const auto& c : std::vector<Case>{
             {"every display with the active colour", [](config::AppConfig&) {},
              "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"},
             {"no profile has the active id: an empty list", [](config::AppConfig& c) { c.active_profile_id = "x"; },
              "ConfigureDisplays([])"},
             {"a disabled display is left out", [](config::AppConfig& c) { c.displays = {{"B", false, 20, {}, "warm"}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"},
             {"a display's own profile gives its colour, not its intensity",
              [](config::AppConfig& c) { c.displays = {{"B", true, std::nullopt, {}, "warm"}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(255,168,80) override=none, C rgb(0,0,0) override=none])"},
             {"a deleted profile falls back to the active colour",
              [](config::AppConfig& c) { c.displays = {{"B", true, std::nullopt, {}, "deleted"}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"},
             {"an override without a profile: active colour and the override",
              [](config::AppConfig& c) { c.displays = {{"C", true, 25, {}, std::nullopt}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(0,0,0) override=none, C rgb(0,0,0) override=25])"},
             {"a stored override above 100 reaches the overlay as 100",
              [](config::AppConfig& c) { c.displays = {{"A", true, 250, {}, std::nullopt}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=100, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"},
             {"only the first of two entries for one display is read",
              [](config::AppConfig& c) { c.displays = {{"A", true, 10, {}, {}}, {"A", false, {}, {}, {}}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=10, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"},
             {"ids compare byte for byte", [](config::AppConfig& c) { c.displays = {{"a", false, {}, {}, {}}}; },
              "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"},
         }) {
        // Built anew for each case, so one case's edit cannot reach the next.
        auto config = two_profiles();
        c.edit(config);
        start(config, three_displays());
        refresh_display_overlays(ctx());
        // Comparing with a one-element list also proves that the refresh queued exactly one
        // command.
        EXPECT_EQ(sent(), (Lines{c.sent})) << c.name;
    }
}

// Looks at the typed command instead of its text, because the text shows just id, colour and
// override and would miss a lost frame or scale.
TEST_F(EngineTest, ConfigureDisplaysCarriesACopyOfEachDisplay) {
    start(two_profiles(), three_displays());
    refresh_display_overlays(ctx());
    const auto commands = overlay.drain();
    // Stops the test here if the count is wrong, since commands[0] below needs an element. The
    // list is then a reference into `commands`, which must stay alive while it is used.
    ASSERT_EQ(commands.size(), 1u);
    const auto& list = std::get<platform::overlay::ConfigureDisplays>(commands[0]).displays;
    ASSERT_EQ(list.size(), 3u);
    // B is the display with the scale of 1.25 and a non-zero origin, so fields left at their
    // defaults would make this comparison fail.
    EXPECT_EQ(list[1], (platform::DisplayOverlayConfig{three_displays()[1], std::nullopt, {0, 0, 0}}));
}

// The first call for an id adds an entry to the config and a later one edits that entry: B is
// added as disabled, then switched back to enabled, leaving one entry. An id that matches no
// connected display is stored as well.
TEST_F(EngineTest, SetDisplayEnabledAppendsOnceThenChangesTheEntry) {
    start(two_profiles(), three_displays());
    set_display_enabled(ctx(), "B", false);
    set_display_enabled(ctx(), "B", true);
    set_display_enabled(ctx(), "not-connected", false);
    EXPECT_EQ(ctx().config.displays, (std::vector<config::DisplayConfig>{{"B", true, {}, {}, {}},
                                                                         {"not-connected", false, {}, {}, {}}}));
    // Three calls give three commands. The third is sent although its content equals the second,
    // because "not-connected" matches none of the listed displays.
    EXPECT_EQ(sent(), (Lines{"ConfigureDisplays([A rgb(0,0,0) override=none, C rgb(0,0,0) override=none])",
                             "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])",
                             "ConfigureDisplays([A rgb(0,0,0) override=none, B rgb(0,0,0) override=none, C rgb(0,0,0) override=none])"}));
    // Two entries for one id: only the first is changed.
    ctx().config.displays = {{"A", true, {}, {}, {}}, {"A", true, {}, {}, {}}};
    // Both entries start enabled, so the toggle has to turn the first off and leave the second as
    // it is. This agrees with the refresh, which also reads just the first entry for an id.
    EXPECT_TRUE(command(cmd::ToggleDisplay{"A"}));
    EXPECT_FALSE(ctx().config.displays[0].enabled);
    EXPECT_TRUE(ctx().config.displays[1].enabled);
}

// The new list replaces the old one instead of being merged: A and C vanish although nothing
// reported them individually, and the overlay is configured again with B alone.
TEST_F(EngineTest, DisplaysChangedReplacesTheList) {
    start(two_profiles(), three_displays());
    on_displays_changed(ctx(), {display("B", 0, 0, 10, 10)});
    EXPECT_EQ(ctx().displays.size(), 1u);
    EXPECT_EQ(sent(), (Lines{"ConfigureDisplays([B rgb(0,0,0) override=none])"}));
}

// Builds a trigger that matches one mode: `dark` true for dark, false for light. The name is
// always "t", so tests tell triggers apart by id and action.
config::AutomationTrigger appearance_trigger(std::string id, bool dark, config::TriggerAction action,
                                             bool enabled = true) {
    return {std::move(id), "t", enabled, config::source::Appearance{dark}, std::move(action)};
}

// One switch of the system's mode and everything it should cause: overlay commands, the active
// profile afterwards and the app events. `events` is empty by default, so a case that leaves it
// out asserts that no event is emitted.
struct AppearanceCase {
    const char* name;
    std::function<void(config::AppConfig&)> edit;
    bool dark;
    Lines overlay;
    std::string active_after;
    Lines events = {};
};

// Covers the precedence between triggers and the profile switch. Matching triggers run and keep
// the profile as it is; without one, the first profile marked for the new mode is activated,
// provided that following the system is on.
TEST_F(EngineTest, SystemAppearance) {
    auto with_profiles = [](config::AppConfig& c) {
        auto night = profile("night", "Night", 70, {10, 10, 40});
        night.appearance = config::ProfileAppearance::Dark;
        auto day = profile("day", "Day", 20, {250, 250, 250});
        day.appearance = config::ProfileAppearance::Light;
        // A second Dark profile, placed last with intensity 90, makes the choice visible: taking
        // the last match would send SetIntensity(90) instead of night's 70.
        auto night2 = profile("night2", "Night 2", 90);
        night2.appearance = config::ProfileAppearance::Dark;
        c.profiles.push_back(night);
        c.profiles.push_back(day);
        c.profiles.push_back(night2);
        c.general.follow_system_appearance = true;
    };
    const std::vector<AppearanceCase> cases = {
        {"an Appearance trigger runs instead of the profile switch",
         [&](config::AppConfig& c) {
             with_profiles(c);
             // Following is on and a Dark profile exists, yet the expected profile stays
             // "standard": the one matching trigger is enough to suppress the switch.
             c.triggers = {appearance_trigger("dim", true, config::action::SetIntensity{35})};
         },
         true, {"SetIntensity(35)"}, "standard"},
        {"triggers run in list order; a disabled or other-mode trigger is skipped",
         [&](config::AppConfig& c) {
             with_profiles(c);
             // In dark mode "off" is skipped as disabled and "light" as meant for the other mode,
             // so neither its action nor SetIntensity(10) appears. "a" then sends
             // SetIntensity(35), "b" emits the reminder, and "c" emits the break start with 3 and
             // dims everything.
             c.triggers = {appearance_trigger("off", true, config::action::SetEnabled{false}, false),
                           appearance_trigger("light", false, config::action::SetIntensity{10}),
                           appearance_trigger("a", true, config::action::SetIntensity{35}),
                           appearance_trigger("b", true, config::action::RemindBreak{}),
                           appearance_trigger("c", true, config::action::ForceBreak{3})};
         },
         true, {"SetIntensity(35)", "Dim(none, animate=true)"}, "standard",
         {"rest-break-remind null", "force-break-start 3"}},
        {"follow on: the first Dark profile is activated",
         [&](config::AppConfig& c) { with_profiles(c); }, true,
         {"SetIntensity(70)", "ConfigureDisplays([A rgb(10,10,40) override=none])"}, "night"},
        {"follow on: light mode picks the Light profile", [&](config::AppConfig& c) { with_profiles(c); }, false,
         {"SetIntensity(20)", "ConfigureDisplays([A rgb(250,250,250) override=none])"}, "day"},
        {"follow on and the first Dark profile is active: nothing",
         [&](config::AppConfig& c) {
             // "night" is the first Dark profile, so activating it again would be a repeat. No
             // command is expected, not even one with the same values.
             with_profiles(c);
             c.active_profile_id = "night";
         },
         true, {}, "night"},
        {"follow on but no Dark profile: nothing",
         [](config::AppConfig& c) {
             c.triggers.clear();
             c.general.follow_system_appearance = true;
         },
         true, {}, "standard"},
        {"follow off and no trigger: nothing",
         [&](config::AppConfig& c) {
             with_profiles(c);
             c.general.follow_system_appearance = false;
         },
         true, {}, "standard"},
    };
    for (const auto& c : cases) {
        auto config = config::default_config();
        // Removes the default triggers before the edit, so a case runs with the triggers it sets
        // itself and the profile switch is not suppressed by a default one.
        config.triggers.clear();
        c.edit(config);
        start(config, {display("A", 0, 0, 1920, 1080, true)});
        // The fake app lives as long as the test, while start() replaces just the engine. Without
        // this, events of an earlier case would be counted in this one.
        app->clear();
        // True is expected in every case, including those where the change has no effect.
        EXPECT_TRUE(command(cmd::SystemAppearanceChanged{c.dark})) << c.name;
        EXPECT_EQ(sent(), c.overlay) << c.name;
        EXPECT_EQ(ctx().config.active_profile_id, c.active_after) << c.name;
        EXPECT_EQ(app->lines(), c.events) << c.name;
    }
    // Runs once after the loop and covers the log lines of all cases together.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("follow-system-appearance"), std::string::npos) << line;
}

// Selection depends on three things: the trigger is enabled, its source is Appearance, and its
// mode equals the argument. For dark, "a" and "e" remain: "b" is for light, "c" is disabled and
// "d" has an Interval source. For light just "b" remains.
TEST_F(EngineTest, AppearanceTriggerActionsAreCopiesInListOrder) {
    const std::vector<config::AutomationTrigger> triggers = {
        appearance_trigger("a", true, config::action::SetIntensity{1}),
        appearance_trigger("b", false, config::action::SetIntensity{2}),
        appearance_trigger("c", true, config::action::RemindBreak{}, false),
        {"d", "t", true, config::source::Interval{5}, config::action::RemindBreak{}},
        appearance_trigger("e", true, config::action::ActivateProfile{"x"}),
    };
    EXPECT_EQ(appearance_trigger_actions(triggers, true),
              (std::vector<config::TriggerAction>{config::action::SetIntensity{1},
                                                  config::action::ActivateProfile{"x"}}));
    EXPECT_EQ(appearance_trigger_actions(triggers, false),
              (std::vector<config::TriggerAction>{config::action::SetIntensity{2}}));
}

}  // namespace
}  // namespace dunmora::testing
