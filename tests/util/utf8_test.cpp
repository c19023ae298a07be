/*
 * Checks that malformed text is detected and repaired with U+FFFD (EF BF BD), that prefixes stop
 * at character boundaries, and that unconvertible paths yield nothing or a repaired name.
 */
#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace dunmora {
namespace {

TEST(Utf8, ValidityAndReplacement) {
    // Each bad byte gets its own replacement: C0 AF gives two, ED A0 80 three. "\xFF" "b" is split
    // because b would otherwise extend the hex escape.
    const struct {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC3", false, "\xEF\xBF\xBD"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(util::utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

TEST(Utf8, PrefixNeverCutsACharacter) {
    EXPECT_EQ(util::utf8_prefix("abc", 5), "abc");
    EXPECT_EQ(util::utf8_prefix("abc", 2), "ab");
    // The limit counts bytes: 2 would split C3 A9, so only "a" remains.
    EXPECT_EQ(util::utf8_prefix("a\xC3\xA9z", 2), "a");
    EXPECT_EQ(util::utf8_prefix("a\xC3\xA9z", 3), "a\xC3\xA9");
    EXPECT_EQ(util::utf8_prefix("\xF0\x9F\x98\x80", 3), "");
}

TEST(Utf8, PathNames) {
    const auto path = std::filesystem::path(u8"d\u00e9j\u00e0.log");
    EXPECT_EQ(util::path_to_utf8_exact(path), std::string("d\xC3\xA9j\xC3\xA0.log"));
    EXPECT_EQ(util::path_to_utf8_lossy(path), "d\xC3\xA9j\xC3\xA0.log");
#ifdef _WIN32
    const std::filesystem::path unpaired(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'});
#else
    const std::filesystem::path unpaired(std::string("a\xFF" "b"));
#endif
    EXPECT_EQ(util::path_to_utf8_exact(unpaired), std::nullopt);
    // One lone UTF-16 unit or one bad byte gives a single replacement, so both platforms share
    // this result.
    EXPECT_EQ(util::path_to_utf8_lossy(unpaired), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace dunmora
