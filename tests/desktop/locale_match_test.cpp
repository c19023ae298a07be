/*
 * Checks how a language tag becomes one of the codes in desktop::kLocales, by two separate rules.
 * match_locale compares Chinese tags as whole texts and judges other tags by their first two
 * bytes, while page_locale accepts only the exact entries of its alias table.
 * locale_from_preferred and page_locale_for sit on top and choose which tag is judged. The tests
 * of system_locale depend on the machine, so they either check that the answer is in the list or
 * set LC_ALL first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/locale_match.hpp"

namespace dunmora {
namespace {

TEST(MatchLocale, Table) {
    const struct {
        const char* tag;
        const char* expected;
    } cases[] = {
        // the listed Chinese forms, whole texts only
        {"zh", "zh-CN"}, {"zh_CN", "zh-CN"}, {"zh-CN", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"zh-Hans-CN", "zh-CN"},
        {"zh_TW", "zh-TW"}, {"zh-TW", "zh-TW"}, {"zh-Hant", "zh-TW"}, {"zh-Hant-TW", "zh-TW"},
        {"zh_HK", "zh-HK"}, {"zh-HK", "zh-HK"}, {"zh-Hant-HK", "zh-HK"},
        // other Chinese forms fall to the default
        {"zh-cn", "en"}, {"zh-SG", "en"}, {"zh-Hans-SG", "en"}, {"zh_Hant", "en"}, {"zh-Hant-MO", "en"},
        {"ZH", "en"}, {"zh-", "en"},
        // the first two bytes decide for the other languages
        {"en", "en"}, {"en-US", "en"}, {"en-GB", "en"}, {"fr", "fr"}, {"fr_CA", "fr"}, {"de-DE", "de"},
        {"ja", "ja"}, {"ja-JP", "ja"}, {"ko-KR", "ko"}, {"ru-RU", "ru"}, {"dev", "de"}, {"french", "fr"},
        // case-sensitive, everything else "en"
        {"EN", "en"}, {"Fr", "en"}, {"DE", "en"}, {"es", "en"}, {"es-ES", "en"}, {"pt-BR", "en"},
        {"", "en"}, {"f", "en"}, {"z", "en"}, {" fr", "en"}, {"\xE4\xB8\xAD\xE6\x96\x87", "en"},
    };
    // The tag is printed in quotes so that a failing empty tag, or one with a leading space, can
    // be recognised.
    for (const auto& c : cases) EXPECT_EQ(desktop::match_locale(c.tag), c.expected) << '"' << c.tag << '"';
}

TEST(MatchLocale, AnswersOnlyTheNineCodes) {
    // The inputs mix hits and misses: "ruby" begins with the bytes of "ru", while "x" and "zzz"
    // match nothing and must still give a listed code.
    for (const char* tag : {"", "x", "zh", "zh-HK", "dev", "ruby", "kor", "zzz", "en_US.UTF-8"}) {
        const auto code = desktop::match_locale(tag);
        EXPECT_NE(std::find(std::begin(desktop::kLocales), std::end(desktop::kLocales), code), std::end(desktop::kLocales)) << tag;
    }
}

TEST(SystemLocale, FirstPreferredLanguageDecides) {
    const std::vector<std::string> hong_kong{"zh-HK", "en-US"};
    EXPECT_EQ(desktop::locale_from_preferred(hong_kong), "zh-HK");
    const std::vector<std::string> german{"de-AT", "fr-FR"};
    EXPECT_EQ(desktop::locale_from_preferred(german), "de");
    const std::vector<std::string> none;
    EXPECT_EQ(desktop::locale_from_preferred(none), "en");
    // Only the first entry is judged: "es-MX" has no match and gives "en", although "fr-FR" after
    // it would have matched.
    const std::vector<std::string> unknown{"es-MX", "fr-FR"};
    EXPECT_EQ(desktop::locale_from_preferred(unknown), "en");
}

TEST(SystemLocale, IsOneOfTheNine) {
    const auto code = desktop::system_locale();
    EXPECT_NE(std::find(std::begin(desktop::kLocales), std::end(desktop::kLocales), code), std::end(desktop::kLocales)) << code;
}

// The settings page's own rule: its alias table, whole texts, letter case included.
TEST(PageLocale, Table) {
    const struct {
        const char* tag;
        const char* expected;
    } cases[] = {
        {"zh", "zh-CN"}, {"zh_CN", "zh-CN"}, {"zh-CN", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"zh-Hans-CN", "zh-CN"},
        {"zh-HK", "zh-HK"}, {"zh_HK", "zh-HK"}, {"zh-Hant-HK", "zh-HK"},
        {"zh-TW", "zh-TW"}, {"zh_TW", "zh-TW"}, {"zh-Hant", "zh-TW"}, {"zh-Hant-TW", "zh-TW"},
        {"en", "en"}, {"en-US", "en"}, {"en-GB", "en"}, {"fr", "fr"}, {"fr-FR", "fr"}, {"de", "de"},
        {"de-DE", "de"}, {"ja", "ja"}, {"ja-JP", "ja"}, {"ko", "ko"}, {"ko-KR", "ko"}, {"ru", "ru"}, {"ru-RU", "ru"},
        // where match_locale would take the first two letters, the page takes English
        {"de-AT", "en"}, {"fr-CA", "en"}, {"fr_CA", "en"}, {"en-AU", "en"}, {"zh-SG", "en"}, {"pt-BR", "en"},
        {"ZH-CN", "en"}, {"zh-cn", "en"}, {"DE", "en"}, {"dev", "en"}, {"", "en"}, {"system", "en"}, {"de_DE", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::page_locale(c.tag), c.expected) << '"' << c.tag << '"';
}

TEST(PageLocale, TheConfiguredLanguageBeforeTheSystems) {
    const std::vector<std::string> taiwan{"zh-TW", "en-US"};
    const std::vector<std::string> none;
    const std::vector<std::string> austria{"de-AT"};
    EXPECT_EQ(desktop::page_locale_for("de", taiwan), "de");
    EXPECT_EQ(desktop::page_locale_for("fr-FR", taiwan), "fr");
    EXPECT_EQ(desktop::page_locale_for("es", taiwan), "en");  // a language without a table
    // Unset: the browser's language, which follows the system's first preferred one.
    EXPECT_EQ(desktop::page_locale_for("", taiwan), "zh-TW");
    // The same "de-AT" gives "de" through locale_from_preferred, but it is not an entry of the
    // page's table.
    EXPECT_EQ(desktop::page_locale_for("", austria), "en");
    EXPECT_EQ(desktop::page_locale_for("", none), "en");
}

#ifndef _WIN32
TEST(SystemLocale, PosixLocaleVariablesAreRead) {
    const char* saved = std::getenv("LC_ALL");
    // The text is copied because a later setenv may invalidate the pointer from getenv. The
    // pointer itself is still used below, to tell an unset variable from an empty one.
    const std::string previous = saved ? saved : "";
    // Chinese forms match only as whole texts, so the answer "zh-TW" requires the ".UTF-8" part to
    // be dropped before matching.
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(desktop::system_locale(), "zh-TW");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(desktop::system_locale(), "en");
    // The environment is shared by the whole process, so the earlier state is put back for the
    // tests that follow.
    if (saved) setenv("LC_ALL", previous.c_str(), 1);
    else unsetenv("LC_ALL");
}
#endif

}  // namespace
}  // namespace dunmora
