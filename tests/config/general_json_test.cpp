/*
 * Pins down the JSON forms of the general, MCP and theme settings, both as written text and as a
 * value tree, and the exact errors their readers give. Writers are compared with literal strings,
 * so a change of field order or key spelling fails here. Readers accept an object or a positional
 * array, and read_ok and expect_cases feed them JSON text. Absent, null and empty inputs are
 * tested apart because they lead to different results.
 */
#include <gtest/gtest.h>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "support/json_cases.hpp"

namespace dunmora::config {
namespace {

using testing::expect_cases;
using testing::read_ok;

// Starts from an empty string for each call, so the result holds just this one record.
std::string text_of(const GeneralConfig& g) {
    std::string out;
    write_general_config_json(g, out);
    return out;
}

// Text output keeps a fixed field order that is not alphabetical, unlike the value form in the
// next test. The MCP tool list is spelled allowedTools while the other keys shown use snake_case.
TEST(GeneralJson, DefaultsWrittenAsText) {
    EXPECT_EQ(text_of(default_general_config()),
              R"({"autostart":false,"no_focus_strategy":"KeepLastWindow","reveal_modifier":"Ctrl+Alt","language":"en","follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true})");
    std::string mcp, theme;
    write_mcp_config_json(default_mcp_config(), mcp);
    write_ui_theme_json(default_ui_theme(), theme);
    EXPECT_EQ(mcp, R"({"enabled":false,"port":18788,"token":"","allowedTools":null})");
    EXPECT_EQ(theme, R"({"theme":"apple"})");
}

TEST(GeneralJson, ValueFormSortsKeys) {
    EXPECT_EQ(general_config_to_value(default_general_config()).dump(),
              R"({"autostart":false,"follow_system_appearance":false,"language":"en","no_focus_strategy":"KeepLastWindow","pause_on_system_view":true,"reveal_modifier":"Ctrl+Alt","start_minimized":false})");
    EXPECT_EQ(mcp_config_to_value(default_mcp_config()).dump(),
              R"({"allowedTools":null,"enabled":false,"port":18788,"token":""})");
}

TEST(GeneralJson, ObjectFormFillsDefaults) {
    auto g = read_ok(read_general_config, R"({"autostart":true,"no_focus_strategy":"Pause","language":"de"})");
    ASSERT_TRUE(g);
    // Only three fields are given. The reveal modifier stays none instead of becoming "Ctrl+Alt",
    // and pause_on_system_view becomes true, not false.
    EXPECT_EQ(*g, (GeneralConfig{true, NoFocusStrategy::Pause, std::nullopt, "de", false, false, true}));
    // A repeated key keeps its last value; unknown keys are ignored.
    auto twice = read_ok(read_general_config,
                         R"({"autostart":false,"no_focus_strategy":"DimAll","language":"en","language":"fr","version":9})");
    EXPECT_EQ(twice->language, "fr");
    // reveal_modifier absent and null are both none, written back as null.
    auto null_mod = read_ok(read_general_config,
                            R"({"autostart":false,"no_focus_strategy":"DimAll","language":"en","reveal_modifier":null})");
    EXPECT_EQ(null_mod->reveal_modifier, std::nullopt);
    EXPECT_NE(text_of(*null_mod).find(R"("reveal_modifier":null)"), std::string::npos);
    EXPECT_TRUE(general_config_to_value(*null_mod)["reveal_modifier"].is_null());
}

TEST(GeneralJson, ErrorsInKeyOrderBeforeMissingFields) {
    // A bad value is reported before a missing field: {"no_focus_strategy":"Nope"} complains about
    // the variant although autostart is absent as well. Among missing fields the earlier one in
    // the struct is named, so autostart comes before language. A null for a field with a default
    // is an error, not a request for that default.
    expect_cases(read_general_config, {
        {R"({"autostart":true,"no_focus_strategy":"Pause"})", "missing field `language`"},
        {R"({"no_focus_strategy":"Pause"})", "missing field `autostart`"},
        {R"({"autostart":1,"no_focus_strategy":"Nope","language":"en"})", "invalid type: integer `1`, expected a boolean"},
        {R"({"autostart":true,"no_focus_strategy":"Pause","language":"en","pause_on_system_view":null})",
         "invalid type: null, expected a boolean"},
        {R"({"no_focus_strategy":"Nope"})", "unknown variant `Nope`, expected one of `KeepLastWindow`, `Pause`, `DimAll`"},
        {"null", "invalid type: null, expected struct GeneralConfig"},
        {R"("x")", R"(invalid type: string "x", expected struct GeneralConfig)"},
    });
}

TEST(GeneralJson, NoFocusStrategyForms) {
    // Puts a raw JSON fragment in the strategy's place inside an otherwise complete object, so an
    // error can only come from the strategy. An empty result means the text was accepted.
    auto read = [](std::string_view strategy) {
        return testing::read_error(read_general_config,
                                   std::string(R"({"autostart":false,"language":"en","no_focus_strategy":)") +
                                       std::string(strategy) + "}");
    };
    // A variant without data may be written as its name or as a map from that name to null. The
    // map must have exactly one key, so both {} and a map with two variants are refused.
    EXPECT_EQ(read(R"({"DimAll":null})"), "");
    EXPECT_EQ(read(R"({"DimAll":0})"), "invalid type: integer `0`, expected unit");
    EXPECT_EQ(read("{}"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(read(R"({"Pause":null,"DimAll":null})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(read(R"("pause")"), "unknown variant `pause`, expected one of `KeepLastWindow`, `Pause`, `DimAll`");
    EXPECT_EQ(read("null"), "invalid type: null, expected string or map");
    EXPECT_EQ(read("3"), "invalid type: integer `3`, expected string or map");
    auto g = read_ok(read_general_config, R"({"autostart":false,"language":"en","no_focus_strategy":{"DimAll":null}})");
    EXPECT_EQ(g->no_focus_strategy, NoFocusStrategy::DimAll);
}

TEST(GeneralJson, PositionalForms) {
    // Four elements are enough, as the last three fields have defaults. The null in third place is
    // needed: an object may leave the reveal modifier out, but an array that ends after two
    // elements is refused with length 2.
    auto g = read_ok(read_general_config, R"([false,"DimAll",null,"en"])");
    EXPECT_EQ(*g, (GeneralConfig{false, NoFocusStrategy::DimAll, std::nullopt, "en", false, false, true}));
    expect_cases(read_general_config, {
        {R"([false,"DimAll"])", "invalid length 2, expected struct GeneralConfig with 7 elements"},
        {R"([false,"DimAll",null,"en",false,false,true,1])", "invalid length 8, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct GeneralConfig with 7 elements"},
    });
    // The theme has one field and that field has a default, so an empty array is accepted and two
    // elements are one too many.
    expect_cases(read_ui_theme, {{"[]", ""}, {R"(["a","b"])", "invalid length 2, expected fewer elements in array"}});
    auto mcp = read_ok(read_mcp_config, "[true,9000]");
    EXPECT_EQ(*mcp, (McpConfig{true, 9000, "", std::nullopt}));
    // With defaults for all its fields, the MCP section reads the same from an empty array as from
    // an empty object.
    EXPECT_EQ(*read_ok(read_mcp_config, "[]"), default_mcp_config());
    EXPECT_EQ(*read_ok(read_mcp_config, "{}"), default_mcp_config());
}

TEST(GeneralJson, McpAndTheme) {
    // The port must be an integer from 0 to 65535. The number's JSON type counts, not just its
    // value, so 8080.0 is refused even though it has no fractional part.
    expect_cases(read_mcp_config, {
        {R"({"port":65535})", ""},
        {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"port":8080.0})", "invalid type: floating point `8080.0`, expected u16"},
        {R"({"port":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {R"({"enabled":null})", "invalid type: null, expected a boolean"},
        {"true", "invalid type: boolean `true`, expected struct McpConfig"},
        {R"({"allowedTools":[1]})", "invalid type: integer `1`, expected a string"},
    });
    // snake_case is not the key; an empty list is not none.
    EXPECT_EQ(read_ok(read_mcp_config, R"({"allowed_tools":["ping"]})")->allowed_tools, std::nullopt);
    // An empty tool list has to survive reading and writing as [], because turning it into null
    // would merge it with the case where no list is set.
    auto empty = read_ok(read_mcp_config, R"({"allowedTools":[]})");
    ASSERT_TRUE(empty->allowed_tools.has_value());
    EXPECT_TRUE(empty->allowed_tools->empty());
    std::string out;
    write_mcp_config_json(*empty, out);
    EXPECT_EQ(out, R"({"enabled":false,"port":18788,"token":"","allowedTools":[]})");

    EXPECT_EQ(read_ok(read_ui_theme, "{}")->theme, "apple");
    // An empty theme name is kept as given; the default "apple" applies only when the key is
    // absent.
    EXPECT_EQ(read_ok(read_ui_theme, R"({"theme":""})")->theme, "");
    expect_cases(read_ui_theme, {{R"({"theme":null})", "invalid type: null, expected a string"}});
}

TEST(GeneralJson, TextEscapesStrings) {
    auto g = default_general_config();
    g.language = "a\"b\tc\x01\xc3\xbc";
    // The quote, tab and control byte 0x01 come out as JSON escapes, while the two UTF-8 bytes of
    // the last letter pass through unchanged. The expected text is split in two because a raw
    // literal does not interpret \xc3 and \xbc.
    EXPECT_NE(text_of(g).find(R"("language":"a\"b\tc\u0001)" "\xc3\xbc\""), std::string::npos) << text_of(g);
}

}  // namespace
}  // namespace dunmora::config
