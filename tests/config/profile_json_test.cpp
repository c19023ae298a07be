/*
 * Covers reading and writing of single profiles and profile lists: field order, defaults, round
 * trips and the precise error for each kind of bad input. Most object cases start from kNight and
 * append members through night(), relying on the rule that a repeated key keeps its last value, so
 * an appended member overrides the one in the base. Positional arrays are then held against the
 * same base profile, so the two input forms must agree.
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

// The closing brace is left off on purpose so that night() can append members before adding it;
// used alone this is not valid JSON. It holds the required fields and leaves out focus_limit and
// appearance, which have defaults.
constexpr std::string_view kNight =
    R"({"id":"p1","name":"Night","intensity":60,"color":[10,20,30],"animation":{"enabled":false,"duration_ms":0},"focus_mode":"WholeApp")";

// kNight with more members; `extra` starts with a comma or is empty.
std::string night(std::string_view extra = "") { return std::string(kNight) + std::string(extra) + "}"; }

std::string text_of(const Profile& p) {
    std::string out;
    write_profile_json(p, out);
    return out;
}

TEST(ProfileJson, DefaultProfileForms) {
    // The text form follows the struct's field order, while the value form below sorts its keys,
    // so the two literals differ although they describe the same profile.
    EXPECT_EQ(text_of(default_profile()),
              R"({"id":"standard","name":"Standard","intensity":40,"color":[0,0,0],"animation":{"enabled":true,"duration_ms":180},"focus_mode":"SingleWindow","focus_limit":1,"appearance":null})");
    EXPECT_EQ(profile_to_value(default_profile()).dump(),
              R"({"animation":{"duration_ms":180,"enabled":true},"appearance":null,"color":[0,0,0],"focus_limit":1,"focus_mode":"SingleWindow","id":"standard","intensity":40,"name":"Standard"})");
}

TEST(ProfileJson, ObjectDefaultsAndRoundTrip) {
    auto p = read_ok(read_profile, night());
    // Stops the test before the many dereferences below if the base text itself cannot be read.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->focus_limit, 1u);
    EXPECT_EQ(p->appearance, std::nullopt);
    EXPECT_EQ(text_of(*p),
              R"({"id":"p1","name":"Night","intensity":60,"color":[10,20,30],"animation":{"enabled":false,"duration_ms":0},"focus_mode":"WholeApp","focus_limit":1,"appearance":null})");
    // A null appearance equals an absent one. That holds for this optional field only: a null
    // focus_limit is refused in the error table, even though focus_limit has a default.
    EXPECT_EQ(*read_ok(read_profile, night(R"(,"appearance":null)")), *p);
    EXPECT_EQ(read_ok(read_profile, night(R"(,"appearance":{"Dark":null})"))->appearance, ProfileAppearance::Dark);
    EXPECT_EQ(read_ok(read_profile, night(R"(,"appearance":"Dark")"))->appearance, ProfileAppearance::Dark);
    // The text now has three name members, "Night" from the base and then "A" and "B"; the last
    // one wins.
    EXPECT_EQ(read_ok(read_profile, night(R"(,"name":"A","name":"B")"))->name, "B");
    EXPECT_EQ(read_ok(read_profile, night(R"(,"focus_mode":{"WholeApp":null})"))->focus_mode, FocusMode::WholeApp);
    EXPECT_EQ(read_ok(read_profile, night(R"(,"intensity":255)"))->intensity, 255);
    // Both writers give back an equal profile through both readers.
    Profile rich = *p;
    rich.appearance = ProfileAppearance::Light;
    rich.focus_limit = 3;
    // A quote, a backslash, a newline and a two-byte UTF-8 letter would each expose a writer that
    // escapes too little or damages bytes.
    rich.name = "N\"\\\n\xc3\xbc";
    // The first route goes through a value tree and never touches text; the second writes text,
    // parses it and reads the result. A field dropped by either writer would make the profiles
    // unequal, since the changed fields no longer hold their defaults.
    EXPECT_EQ(*profile_from_value(profile_to_value(rich)), rich);
    EXPECT_EQ(*profile_from_argument(*json::parse(text_of(rich))), rich);
}

TEST(ProfileJson, ObjectErrors) {
    // Present members are checked in sorted key order, not in the order of the text:
    // {"color":[0,0],"animation":5} reports the animation, though the colour is also wrong and
    // comes first. Missing fields are looked for afterwards, so a bad colour hides an absent id.
    // Key names are case-sensitive, so "Name" counts as an unknown key and leaves `name` missing.
    expect_cases(read_profile, {
        {night(R"(,"focus_limit":null)"), "invalid type: null, expected u32"},
        {R"({"name":"n","intensity":1,"color":[0,0,0],"animation":[true,1]})", "missing field `id`"},
        {R"({"name":"n","color":"red"})", R"(invalid type: string "red", expected an array of length 3)"},
        {R"({"color":[0,0],"animation":5})", "invalid type: integer `5`, expected struct AnimationConfig"},
        {night(R"(,"color":[0,0])"), "invalid length 2, expected an array of length 3"},
        {night(R"(,"color":[0,0,0,0])"), "invalid length 4, expected fewer elements in array"},
        {night(R"(,"color":[0,0,256])"), "invalid value: integer `256`, expected u8"},
        {night(R"(,"color":[0,0,1.0])"), "invalid type: floating point `1.0`, expected u8"},
        {night(R"(,"color":{"r":0,"g":0,"b":0})"), "invalid type: map, expected an array of length 3"},
        {night(R"(,"color":"#000000")"), R"(invalid type: string "#000000", expected an array of length 3)"},
        {night(R"(,"intensity":256)"), "invalid value: integer `256`, expected u8"},
        {night(R"(,"intensity":-1)"), "invalid value: integer `-1`, expected u8"},
        {night(R"(,"intensity":40.0)"), "invalid type: floating point `40.0`, expected u8"},
        {night(R"(,"focus_mode":{"WholeApp":true})"), "invalid type: boolean `true`, expected unit"},
        {night(R"(,"focus_mode":{})"), "invalid value: map, expected map with a single key"},
        {night(R"(,"focus_mode":"wholeapp")"), "unknown variant `wholeapp`, expected `SingleWindow` or `WholeApp`"},
        {night(R"(,"focus_mode":null)"), "invalid type: null, expected string or map"},
        {night(R"(,"appearance":"Dusk")"), "unknown variant `Dusk`, expected `Light` or `Dark`"},
        {night(R"(,"appearance":1)"), "invalid type: integer `1`, expected string or map"},
        {night(R"(,"animation":{"enabled":true})"), "missing field `duration_ms`"},
        {night(R"(,"animation":{})"), "missing field `enabled`"},
        {night(R"(,"animation":[true])"), "invalid length 1, expected struct AnimationConfig with 2 elements"},
        {night(R"(,"animation":[true,180])"), ""},
        {night(R"(,"animation":[true,180,0])"), "invalid length 3, expected fewer elements in array"},
        {R"({"id":"p","Name":"x","intensity":1,"color":[0,0,0],"animation":[true,1],"focus_mode":"WholeApp"})",
         "missing field `name`"},
        {R"("standard")", R"(invalid type: string "standard", expected struct Profile)"},
    });
}

TEST(ProfileJson, PositionalForms) {
    // The first six elements are the required fields in struct order, with the nested animation in
    // positional form too. The closing bracket is left off so each case can add more elements.
    const std::string six = R"(["p1","Night",60,[10,20,30],[false,0],"WholeApp")";
    // Six elements equal the object without focus_limit and appearance, so trailing elements take
    // the same defaults as absent keys.
    EXPECT_EQ(*read_ok(read_profile, six + "]"), *read_ok(read_profile, night()));
    EXPECT_EQ(read_ok(read_profile, six + ",3]")->focus_limit, 3u);
    EXPECT_EQ(read_ok(read_profile, six + ",3,null]")->appearance, std::nullopt);
    EXPECT_EQ(read_ok(read_profile, six + R"(,3,"Light"])")->appearance, ProfileAppearance::Light);
    // The number in a length error depends on the side: a short array reports how many elements it
    // had and the 8 possible, and a long one just says fewer were expected. A null in seventh
    // place is a wrong type, not a skipped element.
    expect_cases(read_profile, {
        {six + ",null]", "invalid type: null, expected u32"},
        {R"(["p1","Night",60,[10,20,30],[false,0]])", "invalid length 5, expected struct Profile with 8 elements"},
        {six + R"(,3,"Light",0])", "invalid length 9, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct Profile with 8 elements"},
    });
}

TEST(ProfileJson, Lists) {
    // One bad element makes the whole list fail, and its error is passed on without a position, so
    // the message is the same as for a single profile.
    expect_cases(read_profiles, {
        {"[" + night() + R"(,"p2"])", R"(invalid type: string "p2", expected struct Profile)"},
        {"{}", "invalid type: map, expected a sequence"},
        {"[]", ""},
    });
    std::string out;
    write_profiles_json({}, out);
    EXPECT_EQ(out, "[]");
}

}  // namespace
}  // namespace dunmora::config
