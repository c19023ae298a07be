/*
 * Tests the whole configuration document: which sections may be absent, which errors come first,
 * and whether both writers and the readers agree. minimal() supplies the smallest accepted object
 * and rich_config() one with optional values filled in, so defaults and full data are both
 * covered. The imported form is read by its own reader, which takes the same sections but without
 * version, ui_theme and mcp as fields.
 */
#include <gtest/gtest.h>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "json/parse.hpp"
#include "support/json_cases.hpp"

namespace dunmora::config {
namespace {

using testing::expect_cases;
using testing::read_ok;

// Leaves out the general settings that have defaults, so reading it also exercises those defaults
// inside the root.
constexpr std::string_view kGeneral = R"({"autostart":false,"no_focus_strategy":"KeepLastWindow","language":"en"})";

// The minimal root: every required section, with `extra` members appended.
std::string minimal(std::string_view extra = "") {
    // The extra text lands after the general section's closing brace, so it adds members to the
    // root, not to the general settings. It must start with a comma or be empty.
    return std::string(R"({"profiles":[],"active_profile_id":"x","rules":[],"displays":[],"hotkeys":[],"general":)") +
           std::string(kGeneral) + std::string(extra) + "}";
}

// A configuration that uses every kind of value.
AppConfig rich_config() {
    // Starts from the defaults, so the preset triggers and hotkeys stay in front of the entries
    // added below.
    auto c = default_config();
    auto second = default_profile();
    second.id = "profile-1";
    second.name = "Eye \"care\"\t\xc3\xbc";
    second.intensity = 55;
    second.color = {255, 168, 80};
    second.focus_mode = FocusMode::WholeApp;
    second.focus_limit = 3;
    second.appearance = ProfileAppearance::Dark;
    c.profiles.push_back(second);
    // The same id is used by the active profile, a display, a hotkey and a trigger, so the
    // references stay consistent within this configuration.
    c.active_profile_id = "profile-1";
    c.rules = {{"rule-1", "code", RuleType::DimExempt, true}, {"rule-2", "vlc", RuleType::PauseWhenFrontmost, false}};
    c.displays = {{"\\\\.\\DISPLAY2", false, std::uint8_t{70}, DisplayMode::PerDisplayFocus, std::string("profile-1")},
                  {"\\\\.\\DISPLAY1", true, std::nullopt, std::nullopt, std::nullopt}};
    c.hotkeys.push_back({hotkey::ActivateProfile{"profile-1"}, "Control+Alt+1", true});
    c.hotkeys.push_back({hotkey::IntensityUp{}, "Control+Alt+Up", true});
    c.general.autostart = true;
    c.general.no_focus_strategy = NoFocusStrategy::DimAll;
    // Set to none because the default is "Ctrl+Alt"; this way the round trip also covers a null
    // here.
    c.general.reveal_modifier = std::nullopt;
    c.general.language = "zh-CN";
    c.triggers.push_back({"trigger-1", "Work", false, source::TimeOfDay{"09:30"}, action::ActivateProfile{"profile-1"}});
    c.ui_theme.theme = "rainbow-blue";
    c.mcp = {true, 9000, "tok", std::vector<std::string>{"ping"}};
    return c;
}

TEST(RootJson, MinimalObjectTakesSectionDefaults) {
    auto c = read_ok(read_app_config, minimal());
    ASSERT_TRUE(c);
    std::string out;
    write_config_json(*c, out);
    // Absent triggers become an empty list, not the five presets of default_config(); a missing
    // section and a fresh configuration are different things. The version, theme and MCP sections
    // do take their usual defaults.
    EXPECT_EQ(out,
              R"({"version":1,"profiles":[],"active_profile_id":"x","rules":[],"displays":[],"hotkeys":[],"general":{"autostart":false,"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,"language":"en","follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true},"triggers":[],"ui_theme":{"theme":"apple"},"mcp":{"enabled":false,"port":18788,"token":"","allowedTools":null}})");
    EXPECT_EQ(config_reply_body(*c), out);
    EXPECT_EQ(read_ok(read_app_config, minimal(R"(,"version":2)"))->version, 2u);
    // An unknown member is dropped on reading, so the result equals the configuration read without
    // it.
    EXPECT_EQ(*read_ok(read_app_config, minimal(R"(,"extra":{"a":1})")), *c);
}

TEST(RootJson, Errors) {
    // An empty array reports length 1, not 0: the version in first place has a default and is
    // passed over, so reading fails at the second element, the profiles. Six elements fail in the
    // same way at the general section. Ten is the maximum, so the eleventh element is refused.
    expect_cases(read_app_config, {
        {R"({"profiles":[],"active_profile_id":"x","displays":[],"hotkeys":[]})", "missing field `rules`"},
        {minimal(R"(,"version":-1)"), "invalid value: integer `-1`, expected u32"},
        {minimal(R"(,"version":1.0)"), "invalid type: floating point `1.0`, expected u32"},
        {R"({"general":null})", "invalid type: null, expected struct GeneralConfig"},
        {minimal(R"(,"triggers":null)"), "invalid type: null, expected a sequence"},
        {R"("config")", R"(invalid type: string "config", expected struct AppConfig)"},
        {"null", "invalid type: null, expected struct AppConfig"},
        {"[]", "invalid length 1, expected struct AppConfig with 10 elements"},
        {"[1,[],\"x\",[],[],[]]", "invalid length 6, expected struct AppConfig with 10 elements"},
        {std::string("[1,[],\"x\",[],[],[],") + std::string(kGeneral) + ",[],{},{},0]",
         "invalid length 11, expected fewer elements in array"},
    });
    // The imported form has no version, so its array starts with the profiles and has 7 elements
    // at most, against 10 for the root.
    expect_cases(read_imported_config, {
        {"{}", "missing field `profiles`"},
        {"5", "invalid type: integer `5`, expected struct ImportedConfig"},
        {std::string("[[],\"x\",[],[],[],") + std::string(kGeneral) + ",[],0]",
         "invalid length 8, expected fewer elements in array"},
        {"[[],\"x\"]", "invalid length 2, expected struct ImportedConfig with 7 elements"},
    });
}

TEST(RootJson, PositionalAndImportedForms) {
    // Seven elements end with the general section; the triggers, theme and MCP settings that
    // follow take the same defaults as in the minimal object.
    auto positional = read_ok(read_app_config, std::string("[1,[],\"x\",[],[],[],") + std::string(kGeneral) + "]");
    EXPECT_EQ(*positional, *read_ok(read_app_config, minimal()));
    auto imported = read_ok(read_imported_config, std::string("[[],\"x\",[],[],[],") + std::string(kGeneral) + "]");
    EXPECT_TRUE(imported->triggers.empty());
    // Export details such as app and exported_at are ignored as unknown keys, as are any root
    // members the imported form does not hold, so an exported document can be read back directly.
    auto from_export = read_ok(read_imported_config,
                               minimal(R"(,"app":"dunmora","schema_version":1,"exported_at":"2026-01-31T08:05:09+00:00")"));
    EXPECT_EQ(from_export->active_profile_id, "x");
}

TEST(RootJson, RoundTripsThroughBothWriters) {
    for (const auto& c : {default_config(), rich_config()}) {
        // The two written forms order their sections differently: the text begins with version,
        // the value tree with active_profile_id. Equality with the original has to hold through
        // both.
        auto value = config_to_value(c);
        EXPECT_EQ(*config_from_value(value), c);
        std::string text;
        write_config_json(c, text);
        auto reparsed = json::parse(text);
        // Asserted with the parser's message, because the next line dereferences the result and
        // would otherwise hide why the text was refused.
        ASSERT_TRUE(reparsed) << reparsed.error();
        EXPECT_EQ(*config_from_value(*reparsed), c);
        // The stored value lists sections in byte order.
        std::vector<std::string> keys;
        for (const auto& [k, v] : value.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"active_profile_id", "displays", "general", "hotkeys", "mcp",
                                                  "profiles", "rules", "triggers", "ui_theme", "version"}));
        // Writing the pretty store form and reading it back gives the same value.
        EXPECT_EQ(*json::parse(json::to_pretty_text(value)), value);
    }
}

}  // namespace
}  // namespace dunmora::config
