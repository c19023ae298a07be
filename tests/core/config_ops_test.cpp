// Configuration edit operations applied by the engine: results, refusals and overlay effects.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "config/config_op.hpp"
#include "config/json.hpp"
#include "core/engine/config_ops.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using namespace std::chrono_literals;
namespace op = config::op;
using config::HotkeyBinding;

// The first command of the tail that follows most edits: D1 with the standard profile's black and
// no intensity override.
const std::string kConfigure = "ConfigureDisplays([D1 rgb(0,0,0) override=none])";
// The second command of the tail, animated. Changes to the active profile's intensity send an
// unanimated Dim of their own before it, so the animate flag tells the two apart.
const std::string kDim7 = "Dim(target=7 holes=[0,0,800x600], animate=true)";

// Standard (active), Work and Night; one display D1; the focused window 7 shown.
config::AppConfig base_config() {
    // The order matters to the tests. Standard at index 0 and Night at index 2 are the two
    // boundaries for move_profile, and Work is read back as profiles[1]. The default configuration
    // also brings five preset triggers and two hotkeys, on which the expected sizes are built.
    auto c = config::default_config();
    c.profiles.push_back(profile("work", "Work", 60));
    c.profiles.push_back(profile("night", "Night", 70));
    return c;
}

// Builds an enabled time-of-day trigger without checking the time, so tests can pass values such
// as "25:00" and see how each operation treats them.
config::AutomationTrigger trigger(std::string id, std::string time, config::TriggerAction action = config::action::SetEnabled{true}) {
    return {std::move(id), "T", true, config::source::TimeOfDay{std::move(time)}, std::move(action)};
}

// Runs edits against an engine that is showing window 7, so that the overlay commands following an
// edit can be seen in full.
class ConfigOpTest : public EngineTest {
public:
    // setup edits the configuration before the engine starts, so its changes are part of the
    // starting state and not edits under test. The default is an empty function, hence the check
    // before the call.
    void start_shown(const std::function<void(config::AppConfig&)>& setup = {}) {
        auto c = base_config();
        if (setup) setup(c);
        start(std::move(c), {display("D1", 0, 0, 1920, 1080, true)});
        // These fields are written by hand, so no focus event and no Dim of its own comes before
        // the commands under test. With hidden left true the tail would lose its Dim, which is
        // what WhileHiddenTheTailSendsNoDim shows.
        ctx().hidden = false;
        ctx().last_geometry = geometry(7);
        ctx().last_target = 7;
    }
    // Through the engine loop, as request_apply_op delivers it.
    ApplyOpResult apply(config::ConfigOp o) {
        // The reply half travels with the message and the answer half stays here. ApplyOpResult
        // carries either the outcome or the refusal text.
        auto [reply, answer] = util::make_oneshot<ApplyOpResult>();
        message(message::ApplyOp{std::move(reply), std::move(o)});
        // A wait of zero is enough because message() has handled the operation by the time it
        // returns. If the reply was not sent, the result is the error "no answer", which matches
        // no expected text, and the test does not hang.
        auto [value, why] = answer.recv_for(0ms);
        if (!value) return util::fail("no answer");
        return std::move(*value);
    }
};

// setup may be empty, since start_shown checks it, but make is called for each row and must be
// set. text is compared whole, because callers receive exactly this string.
struct Refusal {
    const char* name;
    std::function<void(config::AppConfig&)> setup;
    std::function<config::ConfigOp()> make;
    std::string text;
};

// Rows with two faults fix the order of the checks. A blank name is reported before an unknown id,
// and an invalid time before an unknown trigger. Deleting the active profile is refused as active
// even when it is the only one, while an unknown id with one profile left gets the last-profile
// text.
TEST_F(ConfigOpTest, RefusalsAnswerTheirTextAndChangeNothing) {
    auto blank_named = [](std::string id, std::string name) {
        auto p = profile(std::move(id), std::move(name), 50);
        return p;
    };
    // Keeps the first entry, which is Standard, the active profile.
    auto only_standard = [](config::AppConfig& c) { c.profiles.resize(1); };
    // Ids are matched exactly: "Work" is a name and not an id, and "Preset-night-on" fails on one
    // capital letter. Presets are also recognised by id, so a renamed one still counts as present
    // when seeding. Times need two hour digits, so "7:00" is refused and "07:00" passes.
    const std::vector<Refusal> cases = {
        {"update_profile blank name and unknown id", {}, [&] { return op::UpdateProfile{blank_named("nope", " \u3000 ")}; },
         "profile name must not be empty"},
        {"update_profile unknown id", {}, [&] { return op::UpdateProfile{blank_named("nope", "X")}; }, "unknown profile: nope"},
        {"duplicate_profile unknown id", {}, [] { return op::DuplicateProfile{"nope", std::nullopt}; }, "unknown profile: nope"},
        {"delete_profile active and only", only_standard, [] { return op::DeleteProfile{"standard"}; },
         "cannot delete the active profile; activate another profile first"},
        {"delete_profile active among several", {}, [] { return op::DeleteProfile{"standard"}; },
         "cannot delete the active profile; activate another profile first"},
        {"delete_profile unknown id when one is left", only_standard, [] { return op::DeleteProfile{"nope"}; },
         "cannot delete the last profile"},
        {"delete_profile unknown id", {}, [] { return op::DeleteProfile{"Work"}; }, "unknown profile: Work"},
        {"move_profile unknown id", {}, [] { return op::MoveProfile{"nope", 1}; }, "unknown profile: nope"},
        {"move_profile first upwards", {}, [] { return op::MoveProfile{"standard", -3}; }, "profile already at the boundary"},
        {"move_profile last downwards", {}, [] { return op::MoveProfile{"night", 1}; }, "profile already at the boundary"},
        {"create_trigger invalid time", {}, [] { return op::CreateTrigger{trigger("", "25:00")}; }, "invalid time of day: 25:00"},
        {"create_trigger unknown profile", {},
         [] { return op::CreateTrigger{trigger("", "08:00", config::action::ActivateProfile{"gone"})}; }, "unknown profile: gone"},
        {"update_trigger invalid and unknown id", {}, [] { return op::UpdateTrigger{trigger("nope", "7:00")}; },
         "invalid time of day: 7:00"},
        {"update_trigger unknown id", {}, [] { return op::UpdateTrigger{trigger("nope", "07:00")}; }, "unknown trigger: nope"},
        {"delete_trigger unknown id", {}, [] { return op::DeleteTrigger{"Preset-night-on"}; }, "unknown trigger: Preset-night-on"},
        {"seed_preset_triggers all present, one edited", [](auto& c) { c.triggers[0].name = "mine"; },
         [] { return op::SeedPresetTriggers{}; }, "PRESETS_ALREADY_SEEDED"},
        {"create_rule blank", {}, [] { return op::CreateRule{" \t ", config::RuleType::DimExempt}; },
         "process name must not be empty"},
        {"update_rule blank", [](auto& c) { c.rules.push_back({"r1", "a.exe", config::RuleType::DimExempt, true}); },
         [] { return op::UpdateRule{{"r1", "  ", config::RuleType::DimExempt, true}}; }, "process name must not be empty"},
        {"update_rule unknown id", {}, [] { return op::UpdateRule{{"r9", "a.exe", config::RuleType::DimExempt, true}}; },
         "unknown rule: r9"},
        {"set_rule_enabled unknown id", {}, [] { return op::SetRuleEnabled{"r9", false}; }, "unknown rule: r9"},
        {"update_hotkey conflict in other letter case", {},
         [] { return op::UpdateHotkey{{config::hotkey::IntensityUp{}, "control+ALT+super+h", true}}; },
         "accelerator conflicts with another binding: Toggle"},
        {"update_hotkey conflict names a quoted profile id",
         [](auto& c) { c.hotkeys.push_back({config::hotkey::ActivateProfile{"a\"b\\c\td"}, "Alt+P", true}); },
         [] { return op::UpdateHotkey{{config::hotkey::Toggle{}, "alt+p", true}}; },
         R"(accelerator conflicts with another binding: ActivateProfile("a\"b\\c\td"))"},
        {"update_hotkey reveal modifier missing counts as Ctrl+Alt", [](auto& c) { c.general.reveal_modifier.reset(); },
         [] { return op::UpdateHotkey{{config::hotkey::TempReveal{}, "control+alt", true}}; },
         "accelerator conflicts with the hold-to-reveal modifier"},
        {"update_general reveal modifier taken by a binding",
         [](auto& c) { c.hotkeys.push_back({config::hotkey::IntensityDown{}, "CONTROL+SHIFT", true}); },
         [] {
             // Ctrl and CONTROL are the same modifier and letter case is ignored, so Ctrl+Shift
             // meets the binding CONTROL+SHIFT. The check works in both directions: update_hotkey
             // compares a new binding with the reveal modifier, and a missing modifier counts as
             // Ctrl+Alt there.
             auto g = config::default_general_config();
             g.reveal_modifier = "Ctrl+Shift";
             return op::UpdateGeneral{g};
         },
         "reveal modifier conflicts with hotkey binding: IntensityDown"},
        {"import_config without profiles", {}, [] { return op::ImportConfig{}; }, "IMPORT_NO_PROFILES"},
        {"import_config blank profile name", {},
         [] {
             // p2 and p3 both have blank names. The expected text names p2, so the first one in
             // list order is reported.
             config::ImportedConfig in;
             in.profiles = {profile("p1", "One", 40), profile("p2", "  ", 40), profile("p3", "", 40)};
             return op::ImportConfig{in};
         },
         "profile name must not be empty (id: p2)"},
        {"import_config hotkey conflict", {},
         [] {
             // Two different actions share one accelerator apart from letter case. The same action
             // listed twice would be accepted, as the import test further down shows.
             config::ImportedConfig in;
             in.profiles = {profile("p1", "One", 40)};
             in.hotkeys = {{config::hotkey::Toggle{}, "Alt+X", true}, {config::hotkey::IntensityUp{}, "alt+x", true}};
             return op::ImportConfig{in};
         },
         "IMPORT_HOTKEY_CONFLICT|alt+x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the engine of the previous row before the next one is started on the same
        // fixture.
        core.reset();
        start_shown(c.setup);
        // A copy and not a reference. A reference would follow the live configuration, and the
        // comparison below could not fail.
        const auto before = ctx().config;
        const auto intensity = ctx().intensity;
        // Removes the events of the start, so the list checked at the end belongs to the refused
        // operation.
        app->clear();
        auto result = apply(c.make());
        // Asserted, because error() has no meaning on a successful result. A wrongly accepted
        // operation ends the whole test here.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(ctx().config, before);
        EXPECT_EQ(ctx().intensity, intensity);
        // A refusal reaches neither the overlay nor the store. The engine still announces its
        // state once after handling the message, so one engine-state-changed event is expected.
        EXPECT_TRUE(sent().empty());
        EXPECT_FALSE(stored_config());
        EXPECT_EQ(app->names(), (std::vector<std::string>{"engine-state-changed"}));
    }
}

// check may be empty for rows whose commands and flags say enough. The two flags default to false,
// so the other rows also assert that an operation does not report a hotkey or general change it
// did not make.
struct Success {
    const char* name;
    std::function<void(config::AppConfig&)> setup;
    std::function<config::ConfigOp()> make;
    // Checks the outcome and the engine state.
    std::function<void(const config::ConfigOpOutcome&, const EngineContext&)> check;
    std::vector<std::string> commands;
    bool hotkeys_changed = false;
    bool general_changed = false;
};

// Keeps the order of the list, so a comparison checks position as well as membership.
std::vector<std::string> ids_of(const std::vector<config::Profile>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.id);
    return out;
}
std::vector<std::string> ids_of(const std::vector<config::AutomationTrigger>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t.id);
    return out;
}

// Used with regex_match, which must cover the whole id: the prefix and at least one lower-case hex
// digit, with nothing after them.
const std::regex kProfileId("profile-[0-9a-f]+");

TEST_F(ConfigOpTest, SuccessfulOperationsChangeWhatTheySayAndRunTheTail) {
    using Strings = std::vector<std::string>;
    // Each operation in this table ends with the ConfigureDisplays and, while the overlay is
    // visible, an animated Dim. That holds even when nothing changed, as with an empty
    // delete_rules or a reset of a display without an entry.
    const Strings tail = {kConfigure, kDim7};
    const std::vector<Success> cases = {
        {"create_profile keeps a spaced name", {}, [] { return op::CreateProfile{" Work ", std::nullopt}; },
         [](const auto& o, const auto& c) {
             // The outcome returns the created profile, which is how a caller learns the generated
             // id. The name is checked for being blank but stored untrimmed, and creating a
             // profile does not activate it.
             ASSERT_TRUE(o.profile);
             EXPECT_EQ(o.profile->name, " Work ");
             EXPECT_TRUE(std::regex_match(o.profile->id, kProfileId));
             EXPECT_EQ(c.config.profiles.back(), *o.profile);
             EXPECT_EQ(c.config.active_profile_id, "standard");
         },
         tail},
        {"create_profile eye care with a blank name", {},
         [] { return op::CreateProfile{"  ", config::ProfileTemplate::eye_care}; },
         [](const auto& o, const auto&) {
             ASSERT_TRUE(o.profile);
             // Starts from the default profile and changes the five fields that may differ, so the
             // comparison also proves that the template leaves the rest at its defaults. The blank
             // name is replaced by the template's own.
             auto want = config::default_profile();
             want.id = o.profile->id;
             want.name = "Eye Care";
             want.intensity = 55;
             want.color = {255, 168, 80};
             EXPECT_EQ(*o.profile, want);
         },
         tail},
        {"update_profile of another profile", {},
         [] { return op::UpdateProfile{profile("work", "Work 2", 10, {1, 2, 3}, true, 300)}; },
         [](const auto& o, const auto& c) {
             // An update returns no profile, since the caller already has it. Work is not active,
             // so the live intensity stays at the 40 of Standard.
             EXPECT_FALSE(o.profile);
             EXPECT_EQ(c.config.profiles[1].name, "Work 2");
             EXPECT_EQ(c.intensity, 40);
         },
         tail},
        {"update_profile of the active one with 150", {},
         [] { return op::UpdateProfile{profile("standard", "Std", 150)}; },
         [](const auto&, const auto& c) {
             // The profile keeps the 150 it was given, and only the live intensity is limited to
             // 100. With 0, as in the row below, the engine switches off, so Hide takes the place
             // of both Dims. A changed fade is sent after the intensity and before the tail.
             EXPECT_EQ(c.config.profiles[0].intensity, 150);
             EXPECT_EQ(c.intensity, 100);
         },
         {"SetIntensity(100)", "Dim(target=7 holes=[0,0,800x600], animate=false)", kConfigure, kDim7}},
        {"update_profile of the active one with 0 switches off", {},
         [] { return op::UpdateProfile{profile("standard", "Std", 0)}; },
         [](const auto&, const auto& c) { EXPECT_FALSE(c.enabled); },
         {"Hide(animate=true)", kConfigure}},
        {"update_profile active fade 300", {},
         [] { return op::UpdateProfile{profile("standard", "Standard", 40, {0, 0, 0}, true, 300)}; }, {},
         {"SetIntensity(40)", "Dim(target=7 holes=[0,0,800x600], animate=false)", "SetFadeDuration(300)", kConfigure,
          kDim7}},
        {"duplicate_profile with a blank name", {}, [] { return op::DuplicateProfile{"standard", "   "}; },
         [](const auto& o, const auto& c) {
             ASSERT_TRUE(o.profile);
             // A blank name falls back to the source's name with a suffix. The copy goes to the
             // end of the list under a new id, giving 3 + 1 = 4 profiles.
             EXPECT_EQ(o.profile->name, "Standard 副本");
             EXPECT_NE(o.profile->id, "standard");
             EXPECT_EQ(c.config.profiles.back(), *o.profile);
             EXPECT_EQ(c.config.profiles.size(), 4u);
         },
         tail},
        {"duplicate_profile named", {}, [] { return op::DuplicateProfile{"work", " Copy"}; },
         [](const auto& o, const auto&) { EXPECT_EQ(o.profile->name, " Copy"); }, tail},
        {"delete_profile cascades",
         [](auto& c) {
             // Three references to the profile about to be deleted, one each from a display, a
             // trigger and a hotkey.
             c.displays.push_back({"D2", true, std::nullopt, std::nullopt, "work"});
             c.triggers.push_back(trigger("t-work", "09:00", config::action::ActivateProfile{"work"}));
             c.hotkeys.push_back({config::hotkey::ActivateProfile{"work"}, "Alt+W", true});
         },
         [] { return op::DeleteProfile{"work"}; },
         [](const auto&, const auto& c) {
             // Each reference is treated differently. The display entry stays but loses its
             // profile id, and the trigger is removed, which leaves the presets. The hotkey stays,
             // so the two defaults plus Alt+W make 3.
             EXPECT_EQ(ids_of(c.config.profiles), (std::vector<std::string>{"standard", "night"}));
             ASSERT_EQ(c.config.displays.size(), 1u);
             EXPECT_EQ(c.config.displays[0].profile_id, std::nullopt);
             EXPECT_EQ(ids_of(c.config.triggers), ids_of(config::preset_triggers()));
             EXPECT_EQ(c.config.hotkeys.size(), 3u);
         },
         tail},
        {"move_profile direction 0", {}, [] { return op::MoveProfile{"work", 0}; },
         [](const auto&, const auto& c) {
             // Direction 0 is accepted as a move that changes nothing, and the tail still runs.
             EXPECT_EQ(ids_of(c.config.profiles), (std::vector<std::string>{"standard", "work", "night"}));
         },
         tail},
        {"move_profile direction 7", {}, [] { return op::MoveProfile{"standard", 7}; },
         [](const auto&, const auto& c) {
             // Just the sign of the direction counts: 7 moves Standard down by one place, not to
             // the end. In the refusals, -3 on the first profile is likewise a step past the
             // boundary.
             EXPECT_EQ(ids_of(c.config.profiles), (std::vector<std::string>{"work", "standard", "night"}));
         },
         tail},
        {"create_trigger gets a fresh id", {}, [] { return op::CreateTrigger{trigger("mine", "08:30")}; },
         [](const auto&, const auto& c) {
             // The caller's id "mine" is replaced by a generated one, so a new trigger cannot
             // overwrite an existing one. Five presets plus this one make 6.
             EXPECT_TRUE(std::regex_match(c.config.triggers.back().id, std::regex("trigger-[0-9a-f]+")));
             EXPECT_EQ(c.config.triggers.size(), 6u);
         },
         tail},
        {"update_trigger in place", {}, [] { return op::UpdateTrigger{trigger("preset-morning-off", "06:45")}; },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.triggers[1], trigger("preset-morning-off", "06:45")); }, tail},
        {"delete_trigger", {}, [] { return op::DeleteTrigger{"preset-dark-dim"}; },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.triggers.size(), 4u); }, tail},
        {"seed_preset_triggers appends the two missing",
         [](auto& c) {
             // The higher index is erased first. Erasing the front first would shift the list, and
             // index 3 would then remove preset-rest-force instead of preset-rest-remind.
             c.triggers.erase(c.triggers.begin() + 3);
             c.triggers.erase(c.triggers.begin());
             c.triggers.push_back(trigger("mine", "10:00"));
         },
         [] { return op::SeedPresetTriggers{}; },
         [](const auto&, const auto& c) {
             // Missing presets are appended behind the user's own trigger in preset order. They do
             // not return to their former places, and the entries already there are not moved.
             EXPECT_EQ(ids_of(c.config.triggers),
                       (std::vector<std::string>{"preset-morning-off", "preset-dark-dim", "preset-rest-force", "mine",
                                                 "preset-night-on", "preset-rest-remind"}));
         },
         tail},
        {"create_rule trims", {}, [] { return op::CreateRule{"  notepad.exe ", config::RuleType::PauseWhenFrontmost}; },
         [](const auto& o, const auto& c) {
             // Creation trims the process name, enables the rule and returns it. The vector
             // comparison checks that the stored rule is the same and the only one.
             ASSERT_TRUE(o.rule);
             EXPECT_EQ(o.rule->process_name, "notepad.exe");
             EXPECT_TRUE(std::regex_match(o.rule->id, std::regex("rule-[0-9a-f]+")));
             EXPECT_TRUE(o.rule->enabled);
             EXPECT_EQ(o.rule->rule_type, config::RuleType::PauseWhenFrontmost);
             EXPECT_EQ(c.config.rules, std::vector<config::AppRule>{*o.rule});
         },
         tail},
        {"update_rule keeps spaces", [](auto& c) { c.rules.push_back({"r1", "a.exe", config::RuleType::DimExempt, true}); },
         [] { return op::UpdateRule{{"r1", " notepad.exe", config::RuleType::DimExempt, false}}; },
         [](const auto& o, const auto& c) {
             // An update refuses a blank process name but stores any other as sent, leading space
             // included, whereas create_rule trims it.
             EXPECT_FALSE(o.rule);
             EXPECT_EQ(c.config.rules[0].process_name, " notepad.exe");
         },
         tail},
        {"delete_rules ignores unknown ids",
         [](auto& c) {
             // r2 is deleted and "zz" matches nothing, which leaves r1. An unknown id is no error
             // here, unlike in the operations that take a single rule.
             c.rules.push_back({"r1", "a.exe", config::RuleType::DimExempt, true});
             c.rules.push_back({"r2", "b.exe", config::RuleType::DimExempt, true});
         },
         [] { return op::DeleteRules{{"r2", "zz"}}; },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.rules.size(), 1u); }, tail},
        {"delete_rules matching nothing", {}, [] { return op::DeleteRules{{}}; }, {}, tail},
        {"set_rule_enabled", [](auto& c) { c.rules.push_back({"r1", "a.exe", config::RuleType::DimExempt, true}); },
         [] { return op::SetRuleEnabled{"r1", false}; },
         [](const auto&, const auto& c) { EXPECT_FALSE(c.config.rules[0].enabled); }, tail},
        {"update_display appends then overrides", {},
         [] { return op::UpdateDisplay{{"D1", true, 20, std::nullopt, "night"}}; },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.displays.size(), 1u); },
         {"ConfigureDisplays([D1 rgb(0,0,0) override=20])", kDim7}},
        {"reset_display without an entry", {}, [] { return op::ResetDisplay{"D9"}; }, {}, tail},
        {"update_hotkey replaces the binding of its action", {},
         [] { return op::UpdateHotkey{{config::hotkey::Toggle{}, "Alt+T", true}}; },
         [](const auto&, const auto& c) {
             // The size stays at 2 because a binding is found by its action and replaced where it
             // stands. In the next row IntensityUp has no binding yet, so it is appended and makes
             // 3; being disabled, it may even use an accelerator that is taken.
             ASSERT_EQ(c.config.hotkeys.size(), 2u);
             EXPECT_EQ(c.config.hotkeys[0].accelerator, "Alt+T");
         },
         tail, true},
        {"update_hotkey disabled skips the checks", {},
         [] { return op::UpdateHotkey{{config::hotkey::IntensityUp{}, "Control+Alt+Super+H", false}}; },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.hotkeys.size(), 3u); }, tail, true},
        {"update_hotkey of spaces skips the checks", {},
         [] { return op::UpdateHotkey{{config::hotkey::TempReveal{}, "   ", true}}; }, {}, tail, true},
        {"reset_hotkeys", [](auto& c) { c.hotkeys.clear(); }, [] { return op::ResetHotkeys{}; },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.hotkeys, config::default_hotkeys()); }, tail, true},
        {"update_general Custom is not checked and stored as sent",
         [](auto& c) { c.hotkeys.push_back({config::hotkey::IntensityDown{}, "Control+Alt", true}); },
         [] {
             // The binding Control+Alt is there on purpose, because a missing modifier counts as
             // Ctrl+Alt. "Custom" must not be treated that way, or this update would be refused.
             auto g = config::default_general_config();
             g.reveal_modifier = "Custom";
             return op::UpdateGeneral{g};
         },
         [](const auto&, const auto& c) { EXPECT_EQ(c.config.general.reveal_modifier, "Custom"); }, tail, false, true},
        {"update_general disabled binding never conflicts",
         [](auto& c) { c.hotkeys.push_back({config::hotkey::IntensityDown{}, "control+shift", false}); },
         [] {
             // Spelled differently, this is the same combination as the binding control+shift. It
             // is accepted because that binding is disabled; the refusal table has the enabled
             // counterpart.
             auto g = config::default_general_config();
             g.reveal_modifier = "Ctrl+Shift";
             return op::UpdateGeneral{g};
         },
         {}, tail, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        start_shown(c.setup);
        auto result = apply(c.make());
        // Ends the test on a refusal, since the lines below dereference the result. The streamed
        // error() is evaluated only when the assertion fails, so it is not called on a success.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->config, ctx().config);
        EXPECT_EQ(result->hotkeys_changed, c.hotkeys_changed);
        EXPECT_EQ(result->general_changed, c.general_changed);
        if (c.check) c.check(*result, ctx());
        EXPECT_EQ(sent(), c.commands);
        // What was stored must equal the live configuration in serialised form, so a change made
        // only in memory fails here.
        EXPECT_EQ(*stored_config(), config::config_to_value(ctx().config));
    }
}

// Neither setting affects what is drawn, so these two operations skip the tail that the other
// edits run.
TEST_F(ConfigOpTest, ThemeAndMcpSendNoOverlayCommand) {
    start_shown();
    ASSERT_TRUE(apply(op::SetUiTheme{"dark"}));
    ASSERT_TRUE(apply(op::SetMcp{{true, 1234, "tok", std::nullopt}}));
    EXPECT_EQ(ctx().config.ui_theme.theme, "dark");
    EXPECT_EQ(ctx().config.mcp.port, 1234);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ConfigOpTest, WhileHiddenTheTailSendsNoDim) {
    start_shown();
    // Set after start_shown, so the geometry and the target are still known. The tail drops its
    // Dim because of the hidden flag alone.
    ctx().hidden = true;
    ASSERT_TRUE(apply(op::DeleteRules{{}}));
    EXPECT_EQ(sent(), (std::vector<std::string>{kConfigure}));
}

TEST_F(ConfigOpTest, ForceBreakKeepsEveryDisplayDimmedThroughTheTail) {
    start_shown();
    // Written by hand so that the start of a break sends nothing. The time lies ahead of the
    // fixture's clock, so the break is still running when the rule is created.
    ctx().force_break_until = clock->now() + 5min;
    ASSERT_TRUE(apply(op::CreateRule{"a.exe", config::RuleType::DimExempt}));
    // During a break the tail dims with no target and therefore no hole. Dim for window 7 would
    // open the screen in the middle of the break.
    EXPECT_EQ(sent(), (std::vector<std::string>{kConfigure, "Dim(none, animate=true)"}));
}

TEST_F(ConfigOpTest, ImportReplacesThePortableSectionsAndKeepsThemeAndMcp) {
    // Neither value is part of the import, so both must come through it unchanged.
    start_shown([](auto& c) {
        c.ui_theme.theme = "mine";
        c.mcp.token = "secret";
    });
    config::ImportedConfig in;
    in.profiles = {profile("p1", "One", 30, {9, 9, 9}, true, 250), profile("p2", "Two", 50)};
    // No imported profile has this id, so the first one, p1, becomes active and its values drive
    // the commands checked at the end.
    in.active_profile_id = "missing";
    in.rules = {{"r1", "x.exe", config::RuleType::DimExempt, true}};
    // D1 refers to a profile that is not in the import and loses the reference; D2 refers to p2
    // and keeps it.
    in.displays = {{"D1", true, std::nullopt, std::nullopt, "gone"}, {"D2", true, std::nullopt, std::nullopt, "p2"}};
    // Same action twice with one accelerator, and an enabled with a disabled one: no conflict.
    in.hotkeys = {{config::hotkey::Toggle{}, "Alt+X", true}, {config::hotkey::Toggle{}, "alt+x", true},
                  {config::hotkey::IntensityUp{}, "ALT+X", false}};
    in.general = config::default_general_config();
    // Import filters triggers by profile reference and not by time. b is dropped because "gone"
    // does not exist, c stays because p2 does, and a stays although create_trigger refuses its
    // time.
    in.triggers = {trigger("a", "25:00"), trigger("b", "08:00", config::action::ActivateProfile{"gone"}),
                   trigger("c", "09:00", config::action::ActivateProfile{"p2"})};
    auto result = apply(op::ImportConfig{in});
    ASSERT_TRUE(result) << result.error();
    const auto& c = ctx().config;
    EXPECT_EQ(c.active_profile_id, "p1");
    EXPECT_EQ(c.displays[0].profile_id, std::nullopt);
    EXPECT_EQ(c.displays[1].profile_id, "p2");
    EXPECT_EQ(ids_of(c.triggers), (std::vector<std::string>{"a", "c"}));
    // Duplicates of one action are kept as they came, so all three bindings are stored.
    EXPECT_EQ(c.hotkeys.size(), 3u);
    EXPECT_EQ(c.ui_theme.theme, "mine");
    EXPECT_EQ(c.mcp.token, "secret");
    EXPECT_TRUE(result->hotkeys_changed);
    EXPECT_TRUE(result->general_changed);
    EXPECT_EQ(ctx().intensity, 30);
    // The active profile is now p1, so its intensity of 30 goes out first with an unanimated Dim,
    // then its fade of 250, and then the tail with its colour.
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetIntensity(30)", "Dim(target=7 holes=[0,0,800x600], animate=false)",
                                                "SetFadeDuration(250)", "ConfigureDisplays([D1 rgb(9,9,9) override=none])",
                                                kDim7}));
}

// These texts end up in the conflict messages of update_hotkey. An action without data is its bare
// name, while ActivateProfile adds its id in quotes.
TEST(HotkeyActionText, NamesAndEscapes) {
    EXPECT_EQ(hotkey_action_text(config::hotkey::TempReveal{}), "TempReveal");
    EXPECT_EQ(hotkey_action_text(config::hotkey::ActivateProfile{"p"}), R"(ActivateProfile("p"))");
    // The length of 8 is needed because the string holds a zero byte, at which a plain literal
    // would end. The bytes c2 85 are the UTF-8 form of U+0085 and are escaped as one character,
    // not as two bytes.
    EXPECT_EQ(quoted_id(std::string("a\r\n\0\x01\xc2\x85z", 8)), R"("a\r\n\0\u{1}\u{85}z")");
    // Printable characters outside ASCII stay as they are; only control characters, quotes and
    // backslashes are escaped.
    EXPECT_EQ(quoted_id("副本"), "\"副本\"");
}

}  // namespace
}  // namespace dunmora::testing
