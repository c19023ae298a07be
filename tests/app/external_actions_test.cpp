#include <gtest/gtest.h>

#include "app/external_actions.hpp"

namespace dunmora::app {
namespace {

using namespace external;
using Actions = std::vector<ExternalAction>;

TEST(CommandLine, WordsBecomeActionsInOrder) {
    struct Case {
        std::vector<std::string> words;
        // Empty when no word is accepted; a bad word does not discard the actions around it.
        Actions actions;
    };
    // A word after "dim" or "use" is still read as a word of its own: "use", "toggle" gives both
    // ActivateProfile and Toggle. Numbers are trimmed, even of the wide space U+3000, but command
    // words are not, so " on" is ignored. That literal is split because \x80 would otherwise take
    // in the digits 30.
    for (const auto& c : std::vector<Case>{
             {{"dim", "40"}, {SetIntensity{40}}},
             {{"dim", "+40"}, {SetIntensity{40}}},
             {{"dim", " 40 "}, {SetIntensity{40}}},
             {{"dim", "-40"}, {}},
             {{"dim", "256"}, {}},
             {{"dim", "4x"}, {}},
             {{"dim", "+"}, {}},
             {{"dim"}, {}},
             {{"dim", "--value", "007"}, {SetIntensity{7}}},
             {{"dim", "--value"}, {}},
             {{"dim", "--value", "on"}, {On{}}},
             {{"--value=100"}, {SetIntensity{100}}},
             {{"--value="}, {}},
             {{"dim", "toggle"}, {Toggle{}}},
             {{"profile", "use", "Work", "off"}, {ActivateProfile{"Work"}, Off{}}},
             {{"profile", "use", "toggle"}, {ActivateProfile{"toggle"}, Toggle{}}},
             {{"profile", "use", ""}, {ActivateProfile{""}}},
             {{"profile", "use"}, {}},
             {{"profile", "on"}, {On{}}},
             {{"ON", "Toggle", "--VALUE=5", " on"}, {}},
             {{"on", "dunmora://off", "off", "toggle"}, {On{}, Off{}, Toggle{}}},
             {{"dim", "\xe3\x80\x80" "30\t"}, {SetIntensity{30}}},
         }) {
        EXPECT_EQ(parse_cli_actions(c.words), c.actions) << ::testing::PrintToString(c.words);
    }
}

TEST(DeepLinks, PathsAndQueries) {
    struct Case {
        std::string url;
        std::optional<ExternalAction> action;
    };
    // The query is split off before the fragment: "#top" after the value spoils the number, while
    // "#top" before the "?" is dropped. A number in the path wins over the query, so
    // dim/30?value=99 gives 30. A lone %C3 decodes to incomplete UTF-8 and is refused.
    for (const auto& c : std::vector<Case>{
             {"dunmora://on", On{}},
             {"dunmora://off", Off{}},
             {"dunmora://toggle", Toggle{}},
             {"dunmora:///on/", On{}},
             {"dunmora://dim?value=30", SetIntensity{30}},
             {"dunmora://dim/30", SetIntensity{30}},
             {"dunmora://dim/30?value=99", SetIntensity{30}},
             {"dunmora://dim?x=1&value=+30", SetIntensity{30}},
             {"dunmora://dim?value=30#top", std::nullopt},
             {"dunmora://dim#top?value=30", SetIntensity{30}},
             {"dunmora://dim?value=", std::nullopt},
             {"dunmora://dim", std::nullopt},
             {"dunmora://dim/300", std::nullopt},
             {"dunmora://profile/My%20Work", ActivateProfile{"My Work"}},
             {"dunmora://profile/A+B", ActivateProfile{"A+B"}},
             {"dunmora://profile/%e4%b8%ad", ActivateProfile{"\xe4\xb8\xad"}},
             {"dunmora://profile/%+9x", ActivateProfile{"\x09x"}},
             {"dunmora://profile/%G1", std::nullopt},
             {"dunmora://profile/%C3", std::nullopt},
             {"dunmora://profile/ab%4", std::nullopt},
             {"dunmora://on/extra", std::nullopt},
             {"dunmora://profile", std::nullopt},
             {"dunmora://", std::nullopt},
             {"Dunmora://on", std::nullopt},
             {"dunmora:/on", std::nullopt},
             {"dunmora://ON", std::nullopt},
             {"dunmora://a/b/c", std::nullopt},
         }) {
        EXPECT_EQ(parse_deep_link(c.url), c.action) << c.url;
    }
}

TEST(DeepLinks, QueryValueAndIntensityNumber) {
    // The first match wins, and an empty value stays distinct from a missing key.
    EXPECT_EQ(deep_link_query_value("a=1&value=2&value=3"), "2");
    EXPECT_EQ(deep_link_query_value("value="), "");
    EXPECT_EQ(deep_link_query_value("values=1"), std::nullopt);
    EXPECT_EQ(deep_link_query_value(std::nullopt), std::nullopt);
    // Leading zeros do not count against the range, whose top is 255.
    EXPECT_EQ(parse_intensity_value("0000255"), 255);
    EXPECT_EQ(parse_intensity_value("0"), 0);
    EXPECT_EQ(parse_intensity_value("++1"), std::nullopt);
    EXPECT_EQ(parse_intensity_value(""), std::nullopt);
    EXPECT_EQ(parse_intensity_value(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace dunmora::app
