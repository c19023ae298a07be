/*
 * Checks the JSON forms of application rules, display overrides and hotkey bindings. Each record
 * is read from an object and from a positional array, written back as text, and its bad inputs are
 * matched against exact messages. The main differences between the records lie in optional fields
 * and in variants: display overrides may be null or absent, while a hotkey action may carry a
 * profile id and then needs the map form.
 */
#include <gtest/gtest.h>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "json/read.hpp"
#include "support/json_cases.hpp"

namespace dunmora::config {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The writer is passed as a function, so one helper serves each record type here; it only needs to
// accept the record and a string to write to.
template <class T, class W>
std::string text_of(W writer, const T& record) {
    std::string out;
    writer(record, out);
    return out;
}

TEST(RuleJson, ObjectFormAndErrors) {
    // The second enabled value replaces the first, and name is not a field of a rule, so it is
    // ignored without an error.
    auto r = read_ok(read_rule, R"({"id":"r","process_name":"code","rule_type":"DimExempt","enabled":false,"enabled":true,"name":"x"})");
    EXPECT_EQ(*r, (AppRule{"r", "code", RuleType::DimExempt, true}));
    EXPECT_EQ(text_of(write_rule_json, *r), R"({"id":"r","process_name":"code","rule_type":"DimExempt","enabled":true})");
    EXPECT_EQ(rule_to_value(*r).dump(), R"({"enabled":true,"id":"r","process_name":"code","rule_type":"DimExempt"})");
    EXPECT_EQ(read_ok(read_rule, R"({"id":"r","process_name":"p","rule_type":{"PauseWhenFrontmost":null},"enabled":true})")
                  ->rule_type,
              RuleType::PauseWhenFrontmost);
    // The value of id is checked before missing fields are looked for, so {"id":5,...} without a
    // rule_type reports the wrong type. A rule has no optional fields, so its array needs exactly
    // four elements.
    expect_cases(read_rule, {
        {R"({"id":"r","process_name":"p","rule_type":"DimExempt"})", "missing field `enabled`"},
        {R"({"rule_type":"DimExempt","enabled":true})", "missing field `id`"},
        {R"({"id":5,"process_name":"p","enabled":true})", "invalid type: integer `5`, expected a string"},
        {R"(["r","p","DimExempt"])", "invalid length 3, expected struct AppRule with 4 elements"},
        {R"(["r","p","DimExempt",true,1])", "invalid length 5, expected fewer elements in array"},
        {R"(["r","p","DimExempt",true])", ""},
        {"7", "invalid type: integer `7`, expected struct AppRule"},
    });
    // Variant names are case-sensitive. In the map form the value must be null, and the map must
    // have one key; none or two give the same message.
    expect_cases(read_rule_type, {
        {R"("dimexempt")", "unknown variant `dimexempt`, expected `DimExempt` or `PauseWhenFrontmost`"},
        {R"({"DimExempt":true})", "invalid type: boolean `true`, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"DimExempt":null,"PauseWhenFrontmost":null})", "invalid value: map, expected map with a single key"},
        {"0", "invalid type: integer `0`, expected string or map"},
    });
}

TEST(DisplayConfigJson, OverridesAreOptional) {
    // JSON escaping doubles the backslashes: the four at the start of the id stand for two, and
    // the later pair for one, which gives the Windows device name in the next line.
    auto d = read_ok(read_display_config, R"({"display_id":"\\\\.\\DISPLAY1","enabled":true})");
    EXPECT_EQ(*d, (DisplayConfig{"\\\\.\\DISPLAY1", true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(text_of(write_display_config_json, *d),
              R"({"display_id":"\\\\.\\DISPLAY1","enabled":true,"intensity_override":null,"mode_override":null,"profile_id":null})");
    // In array form the three overrides must be written out as nulls. An object may omit them, but
    // an array of four elements is refused below, even though only an optional field is missing.
    EXPECT_EQ(*read_ok(read_display_config, R"(["\\\\.\\DISPLAY1",true,null,null,null])"), *d);
    auto full = read_ok(read_display_config,
                        R"({"display_id":"d","enabled":false,"intensity_override":0,"mode_override":{"DimUnfocusedOnly":null},"profile_id":""})");
    // Intensity 0 and an empty profile id are real values here and must not be mistaken for no
    // override; the written text keeps them as 0 and "" instead of null.
    EXPECT_EQ(*full, (DisplayConfig{"d", false, std::uint8_t{0}, DisplayMode::DimUnfocusedOnly, std::string()}));
    EXPECT_EQ(text_of(write_display_config_json, *full),
              R"({"display_id":"d","enabled":false,"intensity_override":0,"mode_override":"DimUnfocusedOnly","profile_id":""})");
    EXPECT_EQ(read_ok(read_display_config, R"({"display_id":"d","enabled":true,"intensity_override":255})")->intensity_override,
              std::uint8_t{255});
    // The intensity must be a whole number from 0 to 255: 256 and -1 fail on range, 40.0 on type.
    // A null is accepted for the overrides but not for enabled.
    expect_cases(read_display_config, {
        {R"({"display_id":"d","enabled":true,"intensity_override":256})", "invalid value: integer `256`, expected u8"},
        {R"({"display_id":"d","enabled":true,"intensity_override":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"display_id":"d","enabled":true,"intensity_override":40.0})", "invalid type: floating point `40.0`, expected u8"},
        {R"({"display_id":"d","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"enabled":true})", "missing field `display_id`"},
        {R"({"display_id":"d","enabled":true,"mode_override":"x"})",
         "unknown variant `x`, expected `PerDisplayFocus` or `DimUnfocusedOnly`"},
        {R"(["d",true,null,null])", "invalid length 4, expected struct DisplayConfig with 5 elements"},
        {R"(["d",true,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct DisplayConfig with 5 elements"},
    });
}

TEST(HotkeyBindingJson, ActionForms) {
    // The text form puts the action first, while the value form sorts its keys and so starts with
    // the accelerator.
    EXPECT_EQ(text_of(write_hotkey_binding_json, default_hotkeys()[0]),
              R"({"action":"Toggle","accelerator":"Control+Alt+Super+H","enabled":true})");
    EXPECT_EQ(hotkey_binding_to_value(default_hotkeys()[0]).dump(),
              R"({"accelerator":"Control+Alt+Super+H","action":"Toggle","enabled":true})");
    HotkeyBinding activate{hotkey::ActivateProfile{"standard"}, "Control+Alt+Super+H", true};
    // An action that carries data is written as a map from its name to the profile id; Toggle,
    // which has none, is written as a plain string.
    EXPECT_EQ(text_of(write_hotkey_binding_json, activate),
              R"({"action":{"ActivateProfile":"standard"},"accelerator":"Control+Alt+Super+H","enabled":true})");
    EXPECT_EQ(*hotkey_binding_from_value(hotkey_binding_to_value(activate)), activate);
    // The map form with null is accepted on reading, but writing gives the short string form, so
    // the text can change on a round trip while the value stays equal.
    auto toggle = read_ok(read_hotkey_binding, R"({"action":{"Toggle":null},"accelerator":"","enabled":false})");
    EXPECT_EQ(*toggle, (HotkeyBinding{hotkey::Toggle{}, "", false}));
    EXPECT_EQ(text_of(write_hotkey_binding_json, *toggle), R"({"action":"Toggle","accelerator":"","enabled":false})");
    // Index 4 is the fifth alternative of the action variant, in line with the order of names in
    // the unknown-variant message below. Reordering the alternatives would break this check.
    EXPECT_EQ(read_ok(read_hotkey_action, R"({"ActivateProfile":"standard"})")->index(), 4u);
    // The bare name "ActivateProfile" is a known variant but lacks its profile id, so it gets its
    // own message instead of the unknown-variant one. A null does not stand in for the id either.
    expect_cases(read_hotkey_action, {
        {R"("ActivateProfile")", "invalid type: unit variant, expected newtype variant"},
        {R"({"ActivateProfile":null})", "invalid type: null, expected a string"},
        {R"({"Toggle":1})", "invalid type: integer `1`, expected unit"},
        {R"("toggle")", "unknown variant `toggle`, expected one of `Toggle`, `IntensityUp`, `IntensityDown`, `TempReveal`, `ActivateProfile`"},
        {"[]", "invalid type: sequence, expected string or map"},
        {R"("IntensityDown")", ""},
    });
    // The three fields are all required, and when several are absent the first in struct order,
    // the action, is the one named.
    expect_cases(read_hotkey_binding, {
        {R"({"action":"Toggle","accelerator":"x"})", "missing field `enabled`"},
        {R"({})", "missing field `action`"},
        {R"(["Toggle","x"])", "invalid length 2, expected struct HotkeyBinding with 3 elements"},
        {R"(["Toggle","x",true])", ""},
    });
    // The element reader is a template argument, so the list reader returns that reader's own
    // message. The valid first element shows that later elements are checked too.
    expect_cases(json::read_list<HotkeyBinding, read_hotkey_binding>, {
        {R"([["Toggle","x",true],"y"])", R"(invalid type: string "y", expected struct HotkeyBinding)"},
    });
}

}  // namespace
}  // namespace dunmora::config
