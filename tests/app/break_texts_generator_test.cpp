// The generator of the break texts (cmake/BreakTexts.cmake) on tables made for it: the texts
// come out as the page's script reads them, whatever their quotes and escapes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace dunmora::app {
namespace {

struct BreakTextTable {
    std::string_view code;
    std::string_view texts[6];
};

// Made from tests/app/fixtures/locales-escapes.
#include "break_texts.inc"

TEST(BreakTextsGenerator, EveryTableInTheKeysOrder) {
    ASSERT_EQ(std::size(kBreakTextTables), 2u);
    EXPECT_EQ(kBreakTextTables[0].code, "en");
    EXPECT_EQ(kBreakTextTables[1].code, "xx");
    EXPECT_EQ(kBreakTextKeys[0], "restBreak.notify.remind.title");
    EXPECT_EQ(kBreakTextKeys[5], "restBreak.notify.forceEnd.body");
}

TEST(BreakTextsGenerator, QuotesAndEscapesMeanWhatTheyMeanToTheScript) {
    const auto& en = kBreakTextTables[0].texts;
    EXPECT_EQ(en[0], "A \"quoted\" word; [a bracket");
    EXPECT_EQ(en[1], "");
    EXPECT_EQ(en[2], "it's \"here\" \u00e9 \\u0041 \\");
    EXPECT_EQ(en[3], "two\nlines\tand {{minutes}}");
}

TEST(BreakTextsGenerator, ATableTakesTheEnglishTextsItDoesNotHave) {
    const auto& en = kBreakTextTables[0].texts;
    const auto& xx = kBreakTextTables[1].texts;
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(xx[i], en[i]) << kBreakTextKeys[i];
    EXPECT_EQ(xx[5], "\"\"");
}

}  // namespace
}  // namespace dunmora::app
