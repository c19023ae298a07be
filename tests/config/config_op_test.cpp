/*
 * Feeds JSON text to the reader of configuration operations and checks either the variant it
 * yields or the exact error text, then checks the text written for an outcome. Both helpers put
 * the operation under the key "op" of an argument object, as a command call carries it: `op_of` is
 * for input that must be read, `op_error` for input that must be refused. The position of a
 * variant and its place in `config_op_names` have to agree, and the tests rely on that. No engine
 * takes part, so nothing here is applied to a configuration.
 */
#include <gtest/gtest.h>

#include "config/config_op.hpp"
#include "config/defaults.hpp"
#include "config/json.hpp"
#include "support/json_cases.hpp"

namespace dunmora::config {
namespace {

using testing::parse_or_die;

// Reads {"op": <op>} as the IPC layer hands it over; "" on success.
std::string op_error(std::string_view op_json) {
    json::Value args = json::Value::object();
    args["op"] = parse_or_die(op_json);
    auto op = config_op_from_args(ipc::Payload{args});
    return op ? std::string() : op.error();
}

// A failed read is recorded with its input and the test goes on with a default `ConfigOp`, which
// holds the first variant. An index check on it then fails too, unless index 0 was expected, and
// `std::get` for another variant throws.
ConfigOp op_of(std::string_view op_json) {
    json::Value args = json::Value::object();
    args["op"] = parse_or_die(op_json);
    auto op = config_op_from_args(ipc::Payload{args});
    EXPECT_TRUE(op) << op_json << ": " << (op ? "" : op.error());
    return op ? *op : ConfigOp{};
}

// Every refusal begins with this text, whatever its cause, so the cases list only the part after
// it.
constexpr std::string_view kPrefix = "invalid args `op` for command `apply_config_op`: ";

std::string wrapped(std::string_view detail) { return std::string(kPrefix) + std::string(detail); }

TEST(ConfigOpJson, EveryVariantReads) {
    const std::string profile = R"({"id":"p","name":"n","intensity":1,"color":[0,0,0],"animation":[true,1],"focus_mode":"WholeApp"})";
    const std::string trigger = R"({"id":"","name":"n","trigger":{"Interval":{"every_min":5}},"action":"RemindBreak"})";
    const std::string general = R"({"autostart":false,"no_focus_strategy":"Pause","language":"en"})";
    struct Case {
        std::string json;
        std::size_t index;
    };
    // One case per operation, in the order of the variants. Several use the shorter forms that
    // must be accepted too: a structure as an array of its fields, as in `[true,1]` for the
    // animation, optional fields left out, and an operation without arguments as a bare string or
    // as a key with null.
    const std::vector<Case> cases = {
        {R"({"create_profile":{"name":"x","template":"eye_care"}})", 0},
        {R"({"update_profile":{"profile":)" + profile + "}}", 1},
        {R"({"duplicate_profile":{"id":"p","name":null}})", 2},
        {R"({"delete_profile":{"id":"p"}})", 3},
        {R"({"move_profile":{"id":"p","direction":-1}})", 4},
        {R"({"create_trigger":{"trigger":)" + trigger + "}}", 5},
        {R"({"update_trigger":{"trigger":)" + trigger + "}}", 6},
        {R"({"delete_trigger":{"id":"t"}})", 7},
        {R"("seed_preset_triggers")", 8},
        {R"({"create_rule":{"process_name":"code","rule_type":"DimExempt"}})", 9},
        {R"({"update_rule":{"rule":["r","p","DimExempt",true]}})", 10},
        {R"({"delete_rules":{"ids":["a","b"]}})", 11},
        {R"({"set_rule_enabled":{"id":"r","enabled":false}})", 12},
        {R"({"update_display":{"config":{"display_id":"d","enabled":true}}})", 13},
        {R"({"reset_display":{"display_id":"d"}})", 14},
        {R"({"update_hotkey":{"binding":["Toggle","x",true]}})", 15},
        {R"({"reset_hotkeys":null})", 16},
        {R"({"update_general":{"general":)" + general + "}}", 17},
        {R"({"set_ui_theme":{"theme":"dark"}})", 18},
        {R"({"set_mcp":{"mcp":{}}})", 19},
        {R"({"import_config":{"imported":{"profiles":[],"active_profile_id":"x","rules":[],"displays":[],"hotkeys":[],"general":)" +
             general + "}}}",
         20},
    };
    // A new operation without a case fails here. It is an ASSERT because the loop uses each index
    // on the list of names and must not run past its end.
    ASSERT_EQ(cases.size(), config_op_names().size());
    for (const auto& c : cases) {
        auto op = op_of(c.json);
        EXPECT_EQ(op.index(), c.index) << c.json;
        // Checks the name against the same index, so swapping two entries in the list or in the
        // variant is noticed.
        EXPECT_EQ(config_op_name(op), config_op_names()[c.index]);
    }
    EXPECT_EQ(std::get<op::CreateProfile>(op_of(R"({"create_profile":{"name":"x","template":"eye_care"}})")),
              (op::CreateProfile{"x", ProfileTemplate::eye_care}));
    // The two ends of the signed 8-bit range are accepted; 128, one step beyond, is among the
    // errors below.
    EXPECT_EQ(std::get<op::MoveProfile>(op_of(R"({"move_profile":{"id":"p","direction":-128}})")).direction, -128);
    EXPECT_EQ(std::get<op::MoveProfile>(op_of(R"({"move_profile":{"id":"p","direction":127}})")).direction, 127);
    EXPECT_EQ(std::get<op::DeleteRules>(op_of(R"({"delete_rules":{"ids":["a","b"]}})")).ids,
              (std::vector<std::string>{"a", "b"}));
}

TEST(ConfigOpJson, OptionalArgumentsAndTemplates) {
    // Leaving an argument out and giving it as null have the same result, a `CreateProfile` with
    // nothing set.
    EXPECT_EQ(std::get<op::CreateProfile>(op_of(R"({"create_profile":{}})")), op::CreateProfile{});
    EXPECT_EQ(std::get<op::CreateProfile>(op_of(R"({"create_profile":{"name":null,"template":null}})")),
              op::CreateProfile{});
    // A template may also be written as an object with its name as the key and null as the value.
    EXPECT_EQ(std::get<op::CreateProfile>(op_of(R"({"create_profile":{"template":{"eye_care":null}}})")).template_,
              ProfileTemplate::eye_care);
    // The unknown key "force" is ignored rather than refused.
    EXPECT_EQ(std::get<op::DeleteProfile>(op_of(R"({"delete_profile":{"id":"standard","force":true}})")).id, "standard");
    EXPECT_EQ(op_of(R"("reset_hotkeys")").index(), 16u);
}

TEST(ConfigOpJson, Errors) {
    // Builds the list the way the error message shows it: a backtick opens the first name, a
    // comma, a space and a backtick each later one. It is compared with a literal first, so that
    // renaming or moving an operation fails here and not only inside a longer message.
    std::string all_names;
    for (auto name : config_op_names()) all_names += (all_names.empty() ? "`" : ", `") + std::string(name) + "`";
    EXPECT_EQ(all_names,
              "`create_profile`, `update_profile`, `duplicate_profile`, `delete_profile`, `move_profile`, "
              "`create_trigger`, `update_trigger`, `delete_trigger`, `seed_preset_triggers`, `create_rule`, "
              "`update_rule`, `delete_rules`, `set_rule_enabled`, `update_display`, `reset_display`, "
              "`update_hotkey`, `reset_hotkeys`, `update_general`, `set_ui_theme`, `set_mcp`, `import_config`");
    struct Case {
        std::string json;
        std::string detail;
    };
    // Where an input has more than one mistake, the expected text shows which is reported: with
    // both "direction" and "id" of the wrong type, it is "direction". Names are matched with their
    // case, so "Delete_profile" and "Eye_care" are unknown. The type found is named as well, with
    // its value for numbers, text and booleans but not for arrays, objects or null.
    for (const auto& c : std::vector<Case>{
             {R"({"reset_hotkeys":{}})", "invalid type: map, expected unit"},
             {R"("delete_profile")", "invalid type: unit variant, expected struct variant"},
             {R"({"delete_profile":["standard"]})", "invalid type: sequence, expected struct variant"},
             {R"({"delete_profile":null})", "invalid type: null, expected struct variant"},
             {"{}", "invalid value: map, expected map with a single key"},
             {R"({"reset_hotkeys":null,"seed_preset_triggers":null})", "invalid value: map, expected map with a single key"},
             {"null", "invalid type: null, expected string or map"},
             {"42", "invalid type: integer `42`, expected string or map"},
             {"[]", "invalid type: sequence, expected string or map"},
             {R"("Delete_profile")", "unknown variant `Delete_profile`, expected one of " + all_names},
             {R"({"create_profile":{"template":"Eye_care"}})", "unknown variant `Eye_care`, expected `standard` or `eye_care`"},
             {R"({"create_profile":{"template":{"eye_care":1}}})", "invalid type: integer `1`, expected unit"},
             {R"({"create_profile":{"template":5}})", "invalid type: integer `5`, expected string or map"},
             {R"({"move_profile":{"id":"p","direction":128}})", "invalid value: integer `128`, expected i8"},
             {R"({"move_profile":{"id":"p","direction":"1"}})", R"(invalid type: string "1", expected i8)"},
             {R"({"move_profile":{"id":"p","direction":1.5}})", "invalid type: floating point `1.5`, expected i8"},
             {R"({"move_profile":{"direction":1}})", "missing field `id`"},
             {R"({"set_rule_enabled":{}})", "missing field `id`"},
             {R"({"move_profile":{"direction":"x","id":7}})", R"(invalid type: string "x", expected i8)"},
             {R"({"delete_profile":{"id":5}})", "invalid type: integer `5`, expected a string"},
             {R"({"import_config":{"imported":true}})", "invalid type: boolean `true`, expected struct ImportedConfig"},
             {R"({"update_profile":{"profile":"p"}})", R"(invalid type: string "p", expected struct Profile)"},
             {R"({"delete_rules":{"ids":[1]}})", "invalid type: integer `1`, expected a string"},
         }) {
        EXPECT_EQ(op_error(c.json), wrapped(c.detail)) << c.json;
    }
    // A missing key and a call with raw bytes in place of JSON get the same prefix as a malformed
    // operation, so a caller sees one form of error.
    EXPECT_EQ(config_op_from_args(ipc::Payload{json::Value::object()}).error(),
              wrapped("command apply_config_op missing required key op"));
    EXPECT_EQ(config_op_from_args(ipc::Payload{ipc::RawBytes{"x"}}).error(),
              wrapped("command apply_config_op expected a value for key op but the IPC call used a bytes payload"));
}

TEST(ConfigOpJson, OutcomeText) {
    // Neither profile nor rule is set, and both must still be written, as null. The last member
    // must not appear in the text at all.
    ConfigOpOutcome outcome{default_config(), std::nullopt, std::nullopt, false, true, "not part of the text"};
    // The expected configuration text comes from its own writer, so this test pins only the fields
    // around it and their order.
    std::string config;
    write_config_json(outcome.config, config);
    EXPECT_EQ(write_config_op_outcome(outcome),
              R"({"config":)" + config + R"(,"profile":null,"rule":null,"hotkeys_changed":false,"general_changed":true})");
    outcome.profile = default_profile();
    outcome.rule = AppRule{"rule-1", "code", RuleType::DimExempt, true};
    outcome.hotkeys_changed = true;
    // With a profile and a rule present the text is parsed and read back instead of compared
    // literally, so it is the values that count here, not the layout.
    auto parsed = json::parse(write_config_op_outcome(outcome));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*profile_from_value((*parsed)["profile"]), default_profile());
    EXPECT_EQ(*rule_from_value((*parsed)["rule"]), *outcome.rule);
    EXPECT_TRUE((*parsed)["hotkeys_changed"].get<bool>());
}

}  // namespace
}  // namespace dunmora::config
