/*
 * Checks the JSON form of automation triggers in both directions: the text written for presets,
 * the values read back from text, and the message given for each kind of bad input. Most inputs
 * are built by trigger_with, then handed with the reader under test to read_ok for a parsed value
 * or to expect_cases for pairs of input and message. The messages follow the wording of Rust's
 * serde, with terms such as `u8` and `unit variant`.
 */
#include <gtest/gtest.h>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "support/json_cases.hpp"

namespace dunmora::config {
namespace {

using testing::expect_cases;
using testing::read_ok;

// A trigger object with the given "trigger" and "action" members.
std::string trigger_with(std::string_view source, std::string_view action, std::string_view extra = "") {
    // The pieces are pasted in as raw JSON, so a string argument must bring its own quotes and
    // extra must begin with a comma. "enabled" is left out on purpose of the default: a case that
    // needs it passes it through extra.
    return std::string(R"({"id":"t1","name":"n","trigger":)") + std::string(source) + R"(,"action":)" +
           std::string(action) + std::string(extra) + "}";
}

// A valid source, so that a case using it can fail only through its action or its extra members.
constexpr std::string_view kEvery5 = R"({"Interval":{"every_min":5}})";

TEST(TriggerJson, TextForms) {
    std::string remind, night;
    // Presets are picked by position, so reordering preset_triggers() breaks these expectations
    // even when the JSON code is unchanged.
    write_trigger_json(preset_triggers()[3], remind);
    EXPECT_EQ(remind,
              R"({"id":"preset-rest-remind","name":"Rest reminder","enabled":true,"trigger":{"Interval":{"every_min":20}},"action":"RemindBreak"})");
    write_trigger_json(preset_triggers()[0], night);
    EXPECT_NE(night.find(R"("trigger":{"TimeOfDay":{"time":"22:00"}})"), std::string::npos);
    EXPECT_NE(night.find(R"("action":{"SetEnabled":{"enabled":true}})"), std::string::npos);
    // The value form dumps its keys in alphabetical order, while the direct writer above keeps id,
    // name, enabled, trigger, action. The two texts therefore differ for the same trigger and
    // can't be compared with each other.
    EXPECT_EQ(trigger_to_value(preset_triggers()[0]).dump(),
              R"({"action":{"SetEnabled":{"enabled":true}},"enabled":true,"id":"preset-night-on","name":"Night auto-dim","trigger":{"TimeOfDay":{"time":"22:00"}}})");
    for (const auto& t : preset_triggers()) EXPECT_EQ(*trigger_from_value(trigger_to_value(t)), t);
    std::string empty;
    write_triggers_json({}, empty);
    EXPECT_EQ(empty, "[]");
}

TEST(TriggerJson, ReadsWithDefaultsAndIgnoresExtras) {
    // The input has no "enabled" member, and the expected trigger has it true.
    auto t = read_ok(read_trigger, trigger_with(kEvery5, R"("RemindBreak")"));
    EXPECT_EQ(*t, (AutomationTrigger{"t1", "n", true, source::Interval{5}, action::RemindBreak{}}));
    // An action without data can be a bare string or a single-key map holding null. An empty map
    // in place of the null is an error, as the Errors test shows.
    EXPECT_EQ(*read_ok(read_trigger, trigger_with(kEvery5, R"({"RemindBreak":null})", R"(,"x":1)")), *t);
    EXPECT_EQ(read_ok(read_trigger, trigger_with(R"({"Interval":{"every_min":20,"x":1}})", R"("RemindBreak")"))->trigger,
              TriggerSource{source::Interval{20}});
    // The readers do not apply the validation limits.
    EXPECT_EQ(read_ok(read_trigger, trigger_with(R"({"Interval":{"every_min":0}})", R"("RemindBreak")"))->trigger,
              TriggerSource{source::Interval{0}});
    // 4294967295 is the largest 32-bit unsigned value, so the full range of the field must survive
    // reading.
    EXPECT_EQ(read_ok(read_trigger, trigger_with(R"({"Interval":{"every_min":4294967295}})", R"("RemindBreak")"))->trigger,
              TriggerSource{source::Interval{4294967295u}});
    EXPECT_EQ(read_ok(read_trigger, trigger_with(R"({"TimeOfDay":{"time":"25:99"}})", R"("RemindBreak")"))->trigger,
              TriggerSource{source::TimeOfDay{"25:99"}});
    EXPECT_EQ(read_ok(read_trigger, trigger_with(kEvery5, R"({"SetIntensity":{"intensity":255}})"))->action,
              TriggerAction{action::SetIntensity{255}});
    // A trigger can also be an array, matched by position in the order id, name, enabled, trigger,
    // action.
    EXPECT_EQ(*read_ok(read_trigger, R"(["t1","n",true,{"Interval":{"every_min":5}},"RemindBreak"])"), *t);
}

TEST(TriggerJson, Errors) {
    // The first problem in reading order wins: a wrong type in "trigger" is reported even though
    // "id" is absent too, because absent members are noticed only after the whole object is read.
    // In array form the reported length is the index of the first required element that is
    // lacking. For ["t1","n"] that is 3, not 2, since enabled at index 2 falls back to its default
    // and trigger at index 3 doesn't.
    expect_cases(read_trigger, {
        {trigger_with(kEvery5, R"("RemindBreak")", R"(,"enabled":null)"), "invalid type: null, expected a boolean"},
        {R"({"name":"n","trigger":{"Interval":{"every_min":5}}})", "missing field `id`"},
        {R"({"name":"n","trigger":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"enabled":1,"trigger":5})", "invalid type: integer `1`, expected a boolean"},
        {trigger_with(kEvery5, R"({"RemindBreak":{}})"), "invalid type: map, expected unit"},
        {trigger_with(R"("TimeOfDay")", R"("RemindBreak")"), "invalid type: unit variant, expected struct variant"},
        {trigger_with(R"({"TimeOfDay":["22:00"]})", R"("RemindBreak")"), "invalid type: sequence, expected struct variant"},
        {trigger_with(R"("timeofday")", R"("RemindBreak")"),
         "unknown variant `timeofday`, expected one of `TimeOfDay`, `Interval`, `Appearance`"},
        {trigger_with(kEvery5, R"("Nap")"),
         "unknown variant `Nap`, expected one of `SetEnabled`, `ActivateProfile`, `SetIntensity`, `RemindBreak`, `ForceBreak`"},
        {trigger_with("{}", R"("RemindBreak")"), "invalid value: map, expected map with a single key"},
        {trigger_with(R"({"TimeOfDay":{"time":"1"},"Interval":{"every_min":1}})", R"("RemindBreak")"),
         "invalid value: map, expected map with a single key"},
        {trigger_with(kEvery5, "null"), "invalid type: null, expected string or map"},
        {trigger_with(kEvery5, R"({"SetIntensity":{"intensity":256}})"), "invalid value: integer `256`, expected u8"},
        {trigger_with(kEvery5, R"({"SetIntensity":{"intensity":50.0}})"), "invalid type: floating point `50.0`, expected u8"},
        {trigger_with(kEvery5, R"({"ForceBreak":{}})"), "missing field `duration_min`"},
        {trigger_with(R"({"Appearance":{"dark":null}})", R"("RemindBreak")"), "invalid type: null, expected a boolean"},
        {trigger_with(kEvery5, R"({"ActivateProfile":{"profile_id":1}})"), "invalid type: integer `1`, expected a string"},
        {R"(["t1","n"])", "invalid length 3, expected struct AutomationTrigger with 5 elements"},
        {R"(["t1"])", "invalid length 1, expected struct AutomationTrigger with 5 elements"},
        {R"(["t1","n",true,{"Interval":{"every_min":5}}])", "invalid length 4, expected struct AutomationTrigger with 5 elements"},
        {R"(["t1","n",true,{"Interval":{"every_min":5}},"RemindBreak",0])", "invalid length 6, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct AutomationTrigger"},
    });
    // One bad element fails the whole list, even after a good one, and the message is that
    // element's own, without its position.
    expect_cases(read_triggers, {
        {"[" + trigger_with(kEvery5, R"("RemindBreak")") + "," + trigger_with(kEvery5, R"("Nope")") + "]",
         "unknown variant `Nope`, expected one of `SetEnabled`, `ActivateProfile`, `SetIntensity`, `RemindBreak`, `ForceBreak`"},
        {"{}", "invalid type: map, expected a sequence"},
    });
}

}  // namespace
}  // namespace dunmora::config
