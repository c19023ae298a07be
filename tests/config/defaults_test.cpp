/*
 * Checks the built-in configuration and the helpers that work on it: profile and display lookups,
 * reveal-modifier clean-up, id making and trigger validation. Tests share no state; where they
 * need a configuration they take a fresh default and change their own copy. The modifier and
 * validation tests loop over tables that pair an input with its exact expected result, so the
 * wording of an error is pinned down along with the decision.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "config/defaults.hpp"

namespace dunmora::config {
namespace {

TEST(Defaults, ConfigHasOneActiveProfileTwoHotkeysAndFivePresets) {
    const auto c = default_config();
    EXPECT_EQ(c.version, 1u);
    // The size is asserted, not just expected, because the next lines index the list and would
    // read past its end if it were empty.
    ASSERT_EQ(c.profiles.size(), 1u);
    EXPECT_EQ(c.profiles[0], default_profile());
    EXPECT_EQ(c.active_profile_id, c.profiles[0].id);
    ASSERT_NE(active_profile(c), nullptr);
    EXPECT_TRUE(c.rules.empty());
    EXPECT_TRUE(c.displays.empty());
    ASSERT_EQ(c.hotkeys.size(), 2u);
    EXPECT_EQ(c.hotkeys[0], (HotkeyBinding{hotkey::Toggle{}, "Control+Alt+Super+H", true}));
    // The temporary-reveal hotkey is present but disabled and has no accelerator, so code that
    // walks the hotkeys must cope with an empty accelerator string.
    EXPECT_EQ(c.hotkeys[1], (HotkeyBinding{hotkey::TempReveal{}, "", false}));
    std::vector<std::string> ids;
    for (const auto& t : c.triggers) ids.push_back(t.id);
    // Comparing the whole id list fixes the order as well as the content; the check on index 4
    // below relies on "preset-rest-force" being last.
    EXPECT_EQ(ids, (std::vector<std::string>{"preset-night-on", "preset-morning-off", "preset-dark-dim",
                                             "preset-rest-remind", "preset-rest-force"}));
    EXPECT_EQ(c.triggers[4].action, TriggerAction{action::ForceBreak{5}});
    EXPECT_EQ(c.ui_theme.theme, "apple");
    EXPECT_EQ(c.mcp, (McpConfig{false, 18788, "", std::nullopt}));
    EXPECT_EQ(c.general.reveal_modifier, std::optional<std::string>("Ctrl+Alt"));
}

TEST(Defaults, RevealModifierIsNormalised) {
    struct Case {
        std::optional<std::string> stored;
        std::string normalised;
        std::optional<std::string> accelerator;
    };
    // Matching is exact and nothing is trimmed: "Ctrl+Shift " with a trailing space becomes
    // "Ctrl+Alt", not "Ctrl+Shift". None, the empty string and unknown words such as "On" take the
    // same fallback. Fn, Off and Custom survive normalising but give no accelerator, so callers
    // must handle an empty optional.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "Ctrl+Alt", "Control+Alt"},
             {"", "Ctrl+Alt", "Control+Alt"},
             {"ctrl+alt", "Ctrl+Alt", "Control+Alt"},
             {" Ctrl+Alt", "Ctrl+Alt", "Control+Alt"},
             {"Ctrl+Shift ", "Ctrl+Alt", "Control+Alt"},
             {"On", "Ctrl+Alt", "Control+Alt"},
             {"Ctrl+Shift", "Ctrl+Shift", "Control+Shift"},
             {"Fn", "Fn", std::nullopt},
             {"Off", "Off", std::nullopt},
             {"Custom", "Custom", std::nullopt},
         }) {
        GeneralConfig g = default_general_config();
        g.reveal_modifier = c.stored;
        EXPECT_EQ(normalize_reveal_modifier(g), c.normalised) << c.stored.value_or("<none>");
        EXPECT_EQ(reveal_modifier_accelerator(g), c.accelerator) << c.stored.value_or("<none>");
    }
}

TEST(Defaults, LookupsCompareIdsExactly) {
    auto c = default_config();
    // The default profile's id is "standard", so a capital S is enough to miss it. The lookup then
    // gives null; it does not fall back to the first profile.
    c.active_profile_id = "Standard";
    EXPECT_EQ(active_profile(c), nullptr);
    // Two entries share one id and differ only in the enabled flag, which lets the flag show which
    // of them the lookup returned.
    c.displays = {{"\\\\.\\DISPLAY1", false, {}, {}, {}}, {"\\\\.\\DISPLAY1", true, {}, {}, {}}};
    ASSERT_NE(find_display_config(c, "\\\\.\\DISPLAY1"), nullptr);
    EXPECT_FALSE(find_display_config(c, "\\\\.\\DISPLAY1")->enabled);  // the first match
    EXPECT_EQ(find_display_config(c, "\\\\.\\display1"), nullptr);
}

TEST(Defaults, NewIdsAreHexNanosecondsAndNeverRepeat) {
    const auto id = new_id("profile");
    // This must stop the test on failure: the prefix is 8 characters long, and substr(8) below
    // throws if the id is shorter than that.
    ASSERT_TRUE(id.starts_with("profile-"));
    const auto digits = id.substr(8);
    // Fifteen hex digits without a leading zero mean at least 16^14, about 7.2e16, so a small
    // counter in place of a nanosecond time would fail here.
    EXPECT_GE(digits.size(), 15u);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(digits[0], '0');
    // Many ids within one clock tick, from several threads: all distinct.
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    // The outer vector already has its four lists, so the references captured by the threads stay
    // valid. Each thread appends only to its own list, which is why no lock is needed; the lists
    // are read only after the joins.
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < 2000; ++i) list.push_back(new_id("rule"));
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    // The set drops duplicates, so 4 threads times 2000 ids gives 8000 only if no id was made
    // twice, within a thread or across threads.
    EXPECT_EQ(all.size(), 8000u);
}

TEST(Defaults, ValidateTriggerChecksNameThenSourceThenAction) {
    const auto profiles = default_config().profiles;
    auto make = [](std::string name, TriggerSource source, TriggerAction action) {
        return AutomationTrigger{"t", std::move(name), true, std::move(source), std::move(action)};
    };
    const TriggerAction remind = action::RemindBreak{};
    struct Case {
        AutomationTrigger trigger;
        std::string error;
    };
    // Rows with two faults show the order of checks: a blank name wins over time 25:00, and
    // interval 0 wins over a force-break of 0. Bounds are inclusive, 1 to 1440 for intervals and 1
    // to 120 for force-breaks. The second row's name is a UTF-8 ideographic space and a tab, so
    // blankness covers more than ASCII spaces.
    for (const auto& c : std::vector<Case>{
             {make("   ", source::TimeOfDay{"25:00"}, remind), "trigger name must not be empty"},
             {make("\xe3\x80\x80\t", source::Interval{20}, remind), "trigger name must not be empty"},
             {make("n", source::TimeOfDay{"23:59"}, remind), ""},
             {make("n", source::TimeOfDay{"00:00"}, remind), ""},
             {make("n", source::TimeOfDay{"24:00"}, remind), "invalid time of day: 24:00"},
             {make("n", source::TimeOfDay{"12:60"}, remind), "invalid time of day: 12:60"},
             {make("n", source::TimeOfDay{"7:00"}, remind), "invalid time of day: 7:00"},
             {make("n", source::TimeOfDay{"07:00 "}, remind), "invalid time of day: 07:00 "},
             {make("n", source::TimeOfDay{"07-00"}, remind), "invalid time of day: 07-00"},
             {make("n", source::TimeOfDay{"0a:00"}, remind), "invalid time of day: 0a:00"},
             {make("n", source::Interval{0}, remind), "invalid interval: 0"},
             {make("n", source::Interval{1441}, remind), "invalid interval: 1441"},
             {make("n", source::Interval{1}, remind), ""},
             {make("n", source::Interval{1440}, remind), ""},
             {make("n", source::Interval{0}, action::ForceBreak{0}), "invalid interval: 0"},
             {make("n", source::Appearance{true}, action::ForceBreak{0}), "invalid force-break duration: 0"},
             {make("n", source::Appearance{true}, action::ForceBreak{121}), "invalid force-break duration: 121"},
             {make("n", source::Appearance{true}, action::ForceBreak{1}), ""},
             {make("n", source::Appearance{true}, action::ForceBreak{120}), ""},
             {make("n", source::Appearance{true}, action::ActivateProfile{"Standard"}), "unknown profile: Standard"},
             {make("n", source::Appearance{true}, action::ActivateProfile{"standard"}), ""},
             {make("n", source::Appearance{false}, action::SetIntensity{255}), ""},
         }) {
        auto result = validate_trigger(c.trigger, profiles);
        // Success is mapped to an empty string, so one comparison covers both accepted rows, whose
        // expected error is "", and refused ones.
        EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.trigger.name;
    }
}

}  // namespace
}  // namespace dunmora::config
