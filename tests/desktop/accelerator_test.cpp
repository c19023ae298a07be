/*
 * Checks how hotkey texts such as "Control+Alt+H" are turned into a set of modifier flags and one
 * key code, and which message an unusable text gives. Both tests run a table through
 * parse_accelerator.
 */
#include <gtest/gtest.h>

#include "desktop/accelerator.hpp"

namespace dunmora::desktop {
namespace {

TEST(Accelerator, ParsesWhatTheHotkeysPageRecords) {
    struct Case {
        std::string_view text;
        Accelerator parsed;
    };
    // Letters and digits are their own codes, and F keys count up from F1: F24 is 0x70 + 23 =
    // 0x87. Plus has a name because "+" separates the parts. Case and spaces around the separator
    // do not matter.
    for (const auto& c : std::initializer_list<Case>{
             {"Control+Alt+Super+H", {kControl | kAlt | kSuper, 'H'}},
             {"H", {0, 'H'}},
             {"Shift+Plus", {kShift, 0xBB}},
             {"Control+Minus", {kControl, 0xBD}},
             {"Alt+F1", {kAlt, 0x70}},
             {"Alt+F24", {kAlt, 0x87}},
             {"Control+Shift+0", {kControl | kShift, '0'}},
             {"Super+Space", {kSuper, 0x20}},
             {"Control+Return", {kControl, 0x0D}},
             {"Alt+Up", {kAlt, 0x26}},
             {"Alt+PageDown", {kAlt, 0x22}},
             {"ctrl+alt+h", {kControl | kAlt, 'H'}},
             {"CommandOrControl + Backspace", {kControl, 0x08}},
         }) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.parsed) << c.text;
    }
}

TEST(Accelerator, RefusesWhatItCannotRegister) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // "Control++" leaves an empty part after the separator, as the empty text does. F25 is one
    // past the last known F key.
    for (const auto& c : std::initializer_list<Case>{
             {"Control+Alt", "accelerator \"Control+Alt\" has no key"},
             {"Control+Hyper+H", "unknown key \"Hyper\" in accelerator \"Control+Hyper+H\""},
             {"Control+H+J", "accelerator \"Control+H+J\" names more than one key"},
             {"Control++", "empty part in accelerator \"Control++\""},
             {"F25", "unknown key \"F25\" in accelerator \"F25\""},
             {"", "empty part in accelerator \"\""},
         }) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
}  // namespace dunmora::desktop
