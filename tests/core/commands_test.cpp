// Engine commands with their analytics events, overlay commands and front-end events.
#include <gtest/gtest.h>

#include "core/engine/automation.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using Lines = std::vector<std::string>;

// The unanimated form of the Dim for window 7. Rows that change the intensity of an overlay
// already on screen expect this text, while rows that bring the overlay back expect the animated
// kDimG.
const std::string kDimGStill = "Dim(target=7 holes=[0,0,800x600], animate=false)";

// Applies the trigger action directly instead of running a command, so no analytics event is
// recorded for it. The drain drops what the start of the break sent, and a caller then sees just
// the commands that end the break.
void start_break(EngineContext& ctx) {
    apply_trigger_action(ctx, config::action::ForceBreak{5});
    ctx.overlay.drain();
}

// One table row. setup edits the context of a freshly started engine, command is run once, and the
// other fields are exact expectations: overlay and analytics are compared in order, and persist is
// the value that command() must return.
struct CommandCase {
    const char* name;
    // Called without a test for empty, so a row that needs no preparation passes a lambda with no
    // body. An empty std::function would throw std::bad_function_call.
    std::function<void(EngineContext&)> setup;
    EngineCommand command;
    Lines overlay;
    Lines analytics;
    bool persist;
    // The default is a callable that does nothing, because run() calls check for each row without
    // testing it first.
    std::function<void(const EngineContext&)> check = [](const EngineContext&) {};
    // A row that leaves this out still asserts something: that no front-end event was emitted.
    // Toggle during a force break is such a row. It ends the break silently, whereas
    // SkipForceBreak emits force-break-end.
    Lines events = {};
};

class CommandTable : public EngineTest {
protected:
    // Takes the configuration by value and copies it into a new engine for each row, so a profile
    // switch or a display entry made by one row cannot reach the next. Failures carry the row's
    // name and do not stop the loop.
    void run(const std::vector<CommandCase>& cases, config::AppConfig config = config::default_config()) {
        for (const auto& c : cases) {
            start(config, {display("D1", 0, 0, 1920, 1080, true)});
            c.setup(ctx());
            // These three calls must come after start and setup and before the command. Setup
            // helpers such as set_reveal send commands of their own, which would otherwise be
            // counted in the row's exact lists.
            overlay.drain();
            analytics->clear();
            app->clear();
            EXPECT_EQ(command(c.command), c.persist) << c.name;
            EXPECT_EQ(sent(), c.overlay) << c.name;
            EXPECT_EQ(analytics->lines(), c.analytics) << c.name;
            EXPECT_EQ(app->lines(), c.events) << c.name;
            c.check(ctx());
        }
    }
};

// Analytics reports the requested number while the context and the overlay get the clamped one:
// 250 is reported as 250 and sent as 100. The extreme deltas check the arithmetic. 255 + 32767 is
// 33022, too large for a signed 16-bit integer, and must still end at 100; -32768 must end at 0
// and switch off.
TEST_F(CommandTable, IntensityCommands) {
    run({
        {"SetIntensity 250 is stored and sent as 100", shown, cmd::SetIntensity{250},
         {"SetIntensity(100)", kDimGStill}, {R"(dim_intensity {"intensity":250})"}, false,
         [](const EngineContext& c) { EXPECT_EQ(c.intensity, 100); }},
        {"SetIntensity 0 while on switches off with the profile's animation", shown, cmd::SetIntensity{0},
         {"Hide(animate=true)"}, {R"(dim_intensity {"intensity":0})"}, false,
         [](const EngineContext& c) {
             // Zero is not sent as an intensity. It takes the switch-off path, so the single
             // command is Hide, and the remembered target is dropped along with it.
             EXPECT_FALSE(c.enabled);
             EXPECT_EQ(c.intensity, 0);
             EXPECT_TRUE(c.hidden);
             EXPECT_FALSE(c.last_target);
         }},
        {"SetIntensity 60 while off shows the last geometry animated, pause kept",
         [](EngineContext& c) {
             // Dimming is off and paused, but a geometry is remembered. A non-zero intensity
             // switches it on and draws that geometry, so the expected list holds an animated Dim
             // after the SetIntensity.
             c.enabled = false;
             c.last_geometry = geometry(7);
             c.pause_reason = PauseReason::ExemptApp;
         },
         cmd::SetIntensity{60}, {"SetIntensity(60)", kDimG}, {R"(dim_intensity {"intensity":60})"}, false,
         [](const EngineContext& c) {
             EXPECT_TRUE(c.enabled);
             // The pause outlives this way of switching on. SetEnabled(true) from off with a known
             // geometry clears it instead, so the two paths cannot be merged without changing one
             // of these rows.
             EXPECT_EQ(c.pause_reason, PauseReason::ExemptApp);
             EXPECT_FALSE(c.hidden);
             EXPECT_EQ(c.last_target, 7u);
         }},
        {"SetIntensity 60 while on and shown", shown, cmd::SetIntensity{60}, {"SetIntensity(60)", kDimGStill},
         {R"(dim_intensity {"intensity":60})"}, false},
        {"SetIntensity 60 while on without a last geometry dims everything",
         [](EngineContext& c) { c.hidden = false; }, cmd::SetIntensity{60},
         {"SetIntensity(60)", "Dim(none, animate=false)"}, {R"(dim_intensity {"intensity":60})"}, false},
        {"SetIntensity 60 while on but hidden only sets it", [](EngineContext&) {}, cmd::SetIntensity{60},
         {"SetIntensity(60)"}, {R"(dim_intensity {"intensity":60})"}, false},
        {"AdjustIntensity -5 at 5 switches off",
         [](EngineContext& c) {
             // 5 - 5 gives 0, which must behave like SetIntensity{0}: a Hide alone, with no
             // SetIntensity(0) before it.
             shown(c);
             c.intensity = 5;
         },
         cmd::AdjustIntensity{-5}, {"Hide(animate=true)"}, {R"(dim_intensity_delta {"delta":-5})"}, false,
         [](const EngineContext& c) {
             EXPECT_FALSE(c.enabled);
             EXPECT_EQ(c.intensity, 0);
         }},
        {"AdjustIntensity +5 at 98 gives 100",
         [](EngineContext& c) {
             // 98 + 5 is 103 and is cut to 100. The analytics line keeps the delta of 5, not the 2
             // that took effect.
             shown(c);
             c.intensity = 98;
         },
         cmd::AdjustIntensity{5}, {"SetIntensity(100)", kDimGStill}, {R"(dim_intensity_delta {"delta":5})"}, false,
         [](const EngineContext& c) { EXPECT_EQ(c.intensity, 100); }},
        {"AdjustIntensity +5 at 0 switches on",
         [](EngineContext& c) {
             // Starting from off at 0, the sum of 5 switches dimming on. This setup gives no
             // geometry, so SetIntensity(5) goes out without a Dim.
             c.enabled = false;
             c.intensity = 0;
         },
         cmd::AdjustIntensity{5}, {"SetIntensity(5)"}, {R"(dim_intensity_delta {"delta":5})"}, false,
         [](const EngineContext& c) {
             EXPECT_TRUE(c.enabled);
             EXPECT_EQ(c.intensity, 5);
         }},
        {"AdjustIntensity never wraps around",
         [](EngineContext& c) { c.intensity = 255; },
         cmd::AdjustIntensity{32767}, {"SetIntensity(100)"}, {R"(dim_intensity_delta {"delta":32767})"}, false,
         [](const EngineContext& c) { EXPECT_EQ(c.intensity, 100); }},
        {"AdjustIntensity by the most negative delta switches off", shown, cmd::AdjustIntensity{-32768},
         {"Hide(animate=true)"}, {R"(dim_intensity_delta {"delta":-32768})"}, false},
    });
}

// Toggle and SetEnabled both end a running force break before they look at the on/off state.
// Reveal hides at once on the press and fades back on the release, provided that nothing else
// holds the overlay back. None of these commands asks for the configuration to be persisted.
TEST_F(CommandTable, EnableToggleAndReveal) {
    run({
        {"Toggle during a force break first ends it, then switches off",
         [](EngineContext& c) {
             // The window has to be in place before the break starts, since ending the break
             // returns to it. That return is the kDimG which comes before the Hide in the expected
             // list.
             shown(c);
             start_break(c);
         },
         cmd::Toggle{}, {kDimG, "Hide(animate=true)"}, {"dim_toggle"}, false,
         [](const EngineContext& c) {
             EXPECT_FALSE(c.enabled);
             EXPECT_FALSE(c.force_break_until);
         }},
        {"SetEnabled(true) while on only ends a running break",
         [](EngineContext& c) {
             // Dimming is already on, so the end of the break is the whole effect: one kDimG and
             // no second Dim for the switch itself.
             shown(c);
             start_break(c);
         },
         cmd::SetEnabled{true}, {kDimG}, {R"(dim_set_enabled {"enabled":true})"}, false},
        {"SetEnabled(true) while on sends nothing", shown, cmd::SetEnabled{true}, {},
         {R"(dim_set_enabled {"enabled":true})"}, false},
        {"SetEnabled(true) from off without a geometry sends nothing",
         [](EngineContext& c) {
             // Without a remembered geometry there is nothing to draw. The switch is turned on,
             // but the pause reason stays, unlike in the next row, where a Dim is sent.
             c.enabled = false;
             c.pause_reason = PauseReason::NoFocusPaused;
         },
         cmd::SetEnabled{true}, {}, {R"(dim_set_enabled {"enabled":true})"}, false,
         [](const EngineContext& c) {
             EXPECT_TRUE(c.enabled);
             EXPECT_EQ(c.pause_reason, PauseReason::NoFocusPaused);
         }},
        {"SetEnabled(true) from off shows the last geometry and clears the pause",
         [](EngineContext& c) {
             // shown goes first because the lines after it override part of what it set. What
             // remains of it is the geometry, which the expected kDimG draws.
             shown(c);
             c.enabled = false;
             c.hidden = true;
             c.pause_reason = PauseReason::ExemptApp;
         },
         cmd::SetEnabled{true}, {kDimG}, {R"(dim_set_enabled {"enabled":true})"}, false,
         [](const EngineContext& c) { EXPECT_FALSE(c.pause_reason); }},
        {"SetEnabled(false) hides with the profile's animation", shown, cmd::SetEnabled{false},
         {"Hide(animate=true)"}, {R"(dim_set_enabled {"enabled":false})"}, false,
         [](const EngineContext& c) {
             EXPECT_FALSE(c.enabled);
             // Switching off forgets the target and the application's pid as well as hiding the
             // overlay.
             EXPECT_FALSE(c.last_target);
             EXPECT_FALSE(c.last_app_pid);
         }},
        {"Toggle from off", [](EngineContext& c) { c.enabled = false; }, cmd::Toggle{}, {}, {"dim_toggle"}, false,
         [](const EngineContext& c) { EXPECT_TRUE(c.enabled); }},
        {"Reveal pressed hides without animation", shown, cmd::Reveal{true}, {"Hide(animate=false)"},
         {R"(dim_reveal {"pressed":true})"}, false, [](const EngineContext& c) { EXPECT_TRUE(c.reveal_held); }},
        {"Reveal pressed twice hides once",
         [](EngineContext& c) {
             // The first press is made through set_reveal, and run() drains its Hide. The empty
             // overlay list therefore speaks for the second press alone, which is still reported
             // to analytics.
             shown(c);
             set_reveal(c, true);
         },
         cmd::Reveal{true}, {}, {R"(dim_reveal {"pressed":true})"}, false},
        {"Reveal released shows the last geometry",
         [](EngineContext& c) {
             shown(c);
             set_reveal(c, true);
         },
         cmd::Reveal{false}, {kDimG}, {R"(dim_reveal {"pressed":false})"}, false},
        {"Reveal released while paused sends nothing",
         [](EngineContext& c) {
             // The pause is set while the key is held. The release then must not bring the overlay
             // back, as the pause still applies.
             shown(c);
             set_reveal(c, true);
             c.pause_reason = PauseReason::ExemptApp;
         },
         cmd::Reveal{false}, {}, {R"(dim_reveal {"pressed":false})"}, false},
    });
}

TEST_F(CommandTable, ProfilesDisplaysBreaksWindowAndQuit) {
    auto config = config::default_config();
    // With no triggers, no automation can fire and add commands or log lines to the exact lists
    // below.
    config.triggers.clear();
    // This profile differs from the standard one in intensity, colour, animation and fade, so a
    // switch to it shows in each command sent: fade 300, intensity 55, its colour, and a Dim
    // without animation.
    config.profiles.push_back(profile("eye", "Eye Care", 55, {255, 168, 80}, false, 300));
    run({
        {"ActivateProfile of the active one resets the intensity and resends",
         [](EngineContext& c) {
             // The live intensity has moved from the profile's 40 to 70. Activating the same
             // profile puts it back and resends the displays, but sends no SetFadeDuration because
             // the fade has not changed.
             shown(c);
             c.intensity = 70;
         },
         cmd::ActivateProfile{"standard"},
         {"SetIntensity(40)", "ConfigureDisplays([D1 rgb(0,0,0) override=none])", kDimG},
         {R"(profile_activated {"profile":"standard"})"}, true,
         [](const EngineContext& c) { EXPECT_EQ(c.intensity, 40); }},
        {"ActivateProfile of another sends its fade first", shown, cmd::ActivateProfile{"eye"},
         {"SetFadeDuration(300)", "SetIntensity(55)", "ConfigureDisplays([D1 rgb(255,168,80) override=none])",
          "Dim(target=7 holes=[0,0,800x600], animate=false)"},
         {R"(profile_activated {"profile":"eye"})"}, true,
         [](const EngineContext& c) {
             EXPECT_EQ(c.config.active_profile_id, "eye");
             EXPECT_EQ(c.fade_ms, 300u);
         }},
        {"ActivateProfile switches dimming on", [](EngineContext& c) { c.enabled = false; },
         cmd::ActivateProfile{"eye"},
         {"SetFadeDuration(300)", "SetIntensity(55)", "ConfigureDisplays([D1 rgb(255,168,80) override=none])"},
         {R"(profile_activated {"profile":"eye"})"}, true,
         [](const EngineContext& c) { EXPECT_TRUE(c.enabled); }},
        {"ActivateProfile of an unknown id changes nothing but still persists", shown, cmd::ActivateProfile{"nope"},
         {}, {R"(profile_activated {"profile":"nope"})"}, true,
         [](const EngineContext& c) { EXPECT_EQ(c.config.active_profile_id, "standard"); }},
        {"ActivateProfileByName ignores ASCII case",
         [](EngineContext& c) { ASSERT_TRUE(activate_profile(c, "eye")); }, cmd::ActivateProfileByName{"STANDARD"},
         {"SetFadeDuration(180)", "SetIntensity(40)", "ConfigureDisplays([D1 rgb(0,0,0) override=none])"},
         {R"(profile_activated {"profile":"STANDARD"})"}, true,
         [](const EngineContext& c) { EXPECT_EQ(c.config.active_profile_id, "standard"); }},
        {"ActivateProfileByName of an unknown name", [](EngineContext&) {}, cmd::ActivateProfileByName{"Nope"}, {},
         {R"(profile_activated {"profile":"Nope"})"}, true},
        {"ToggleDisplay without a DisplayConfig disables it", [](EngineContext&) {}, cmd::ToggleDisplay{"D1"},
         {"ConfigureDisplays([])"}, {}, true,
         [](const EngineContext& c) {
             // The size is asserted first because the next line indexes the list. The toggle had
             // to create this entry: a display with no entry counts as enabled, so its first
             // toggle writes one that is disabled and leaves the other fields empty.
             ASSERT_EQ(c.config.displays.size(), 1u);
             EXPECT_EQ(c.config.displays[0], (config::DisplayConfig{"D1", false, {}, {}, {}}));
         }},
        {"ToggleDisplay of a disabled display enables it",
         [](EngineContext& c) { c.config.displays = {{"D1", false, 30, {}, {}}}; }, cmd::ToggleDisplay{"D1"},
         {"ConfigureDisplays([D1 rgb(0,0,0) override=30])"}, {}, true},
        {"SkipForceBreak without a break emits nothing and persists", shown, cmd::SkipForceBreak{}, {}, {}, true},
        {"SkipForceBreak ends the break",
         [](EngineContext& c) {
             // The one row that expects a front-end event. It also returns true, as does the row
             // above it, where there was no break to end.
             shown(c);
             start_break(c);
         },
         cmd::SkipForceBreak{}, {kDimG}, {}, true, [](const EngineContext& c) { EXPECT_FALSE(c.force_break_until); },
         {"force-break-end null"}},
        {"ShowMainWindow without a window does nothing", [](EngineContext&) {}, cmd::ShowMainWindow{}, {}, {},
         false},
        {"Quit asks to exit with 0", [](EngineContext&) {}, cmd::Quit{}, {}, {}, false},
    },
        config);
    // Quit is the last row, so no later app->clear() stands between it and this check.
    EXPECT_EQ(app->exits(), (std::vector<int>{0}));
    // The log collects lines from the whole table, so the checks search it instead of comparing it
    // whole. For an unknown profile the warning is the one visible trace apart from analytics: the
    // command still returns true and sends nothing.
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN dunmora_lib::platform::windows: activate profile failed: unknown profile: nope"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN dunmora_lib::platform::windows: activate profile by name failed: unknown profile name: Nope"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO dunmora_lib::core::engine: automation: force break ended"),
              lines.end());
}

// The false results mean that there is nothing to persist, not that the window failed. With fail
// set, show is still followed by set_focus, which makes four calls for two commands.
TEST_F(EngineTest, ShowMainWindowShowsThenFocusesAndIgnoresFailures) {
    start();
    app->main_window = std::make_shared<FakeWindow>();
    EXPECT_FALSE(command(cmd::ShowMainWindow{}));
    app->main_window->fail = true;
    EXPECT_FALSE(command(cmd::ShowMainWindow{}));
    EXPECT_EQ(app->main_window->calls(), (Lines{"show", "set_focus", "show", "set_focus"}));
}

// The setting is read again for each event, so a change takes effect without a restart. Just the
// JSON boolean false turns recording off; an absent key, the string "false", 0 and null all leave
// it on.
TEST_F(EngineTest, AnalyticsSwitchIsReadFromTheStoreForEveryEvent) {
    start();
    auto store = *stores->open("store.json");
    struct Case {
        std::optional<json::Value> stored;
        bool recorded;
    };
    // The absent case must stay first. The loop only sets the key and does not remove it, so after
    // the second case there is no way back to absent.
    for (const auto& c : std::vector<Case>{{std::nullopt, true},
                                           {json::Value(true), true},
                                           {json::Value(false), false},
                                           {json::Value("false"), true},
                                           {json::Value(0), true},
                                           {json::Value(nullptr), true}}) {
        if (c.stored) store->set("analyticsEnabled", *c.stored);
        analytics->clear();
        // Toggle suits the loop because it records one event whether it switches dimming on or
        // off.
        command(cmd::Toggle{});
        EXPECT_EQ(analytics->lines().size(), c.recorded ? 1u : 0u) << (c.stored ? c.stored->dump() : "absent");
    }
    // A store that cannot be opened counts as off: an opt-out must not be lost with it.
    desktop::StoreService nowhere{std::filesystem::path()};
    // The null case just recorded a line, so the recorder must be emptied for the final check to
    // mean anything.
    analytics->clear();
    infra::analytics::track_app_event(&nowhere, analytics.get(), "app_started");
    EXPECT_EQ(analytics->lines(), (Lines{}));
}

TEST_F(EngineTest, AnalyticsFailureIsLoggedAndTheCommandGoesOn) {
    start();
    // The failing tracker costs one warning and nothing more: dimming is switched off as asked,
    // and the exact log comparison rules out any second message.
    analytics->fail_with = "queue full";
    command(cmd::SetEnabled{false});
    EXPECT_FALSE(ctx().enabled);
    EXPECT_EQ(logs.lines(),
              (Lines{"WARN dunmora_lib::infra::analytics: [Analytics] track dim_set_enabled failed: queue full"}));
}

TEST_F(EngineTest, EmitFailuresAreIgnored) {
    start();
    // Set before the break starts, so the start of the break runs with failing events as well.
    // Skipping then emits force-break-end, which fails too, and the break must still be cleared
    // and true returned.
    app->fail_emit = true;
    shown(ctx());
    start_break(ctx());
    EXPECT_TRUE(command(cmd::SkipForceBreak{}));
    EXPECT_FALSE(ctx().force_break_until);
}

}  // namespace
}  // namespace dunmora::testing
