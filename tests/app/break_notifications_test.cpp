// The break notifications the back end shows without a page: the page's texts in each of its
// languages, filled in as the page fills them in.
#include <gtest/gtest.h>

#include "app/break_notifications.hpp"
#include "desktop/locale_match.hpp"
#include "json/parse.hpp"

namespace dunmora::app {
namespace {

// Expected texts of one language. The force-break body is stored with its number already filled
// in, so it checks the lookup and the filling together.
struct Texts {
    const char* language;
    const char* remind_title;
    const char* remind_body;
    const char* force_title;
    const char* force_body_5;  // with 5 minutes
    const char* end_title;
    const char* end_body;
};

// The texts of web/src/i18n/locales/<language>.ts.
const Texts kTables[] = {
    {"en", "Time for a break", "Look away for 20 seconds \u2014 your eyes will thank you.", "Force break started",
     "The screen stays dimmed for 5 minutes. You can skip it anytime.", "Break over", "Back to work \u2014 dimming restored."},
    {"zh-CN", "\u8be5\u4f11\u606f\u4e00\u4e0b\u4e86", "\u770b\u770b\u8fdc\u5904 20 \u79d2\uff0c\u773c\u775b\u4f1a\u611f\u8c22\u4f60\u7684\u3002",
     "\u5f3a\u5236\u4f11\u606f\u5f00\u59cb", "\u5c4f\u5e55\u5c06\u4fdd\u6301\u8c03\u6697 5 \u5206\u949f\uff0c\u4f60\u53ef\u4ee5\u968f\u65f6\u8df3\u8fc7\u3002",
     "\u4f11\u606f\u7ed3\u675f", "\u7ee7\u7eed\u5de5\u4f5c\u5427 \u2014 \u8c03\u6697\u5df2\u6062\u590d\u3002"},
    {"zh-HK", "\u8a72\u4f11\u606f\u4e00\u4e0b\u4e86", "\u770b\u770b\u9060\u65b9 20 \u79d2\uff0c\u773c\u775b\u6703\u611f\u8b1d\u4f60\u7684\u3002",
     "\u5f37\u5236\u4f11\u606f\u958b\u59cb", "\u5c4f\u5e55\u6703\u4fdd\u6301\u8abf\u6697 5 \u5206\u9418\uff0c\u4f60\u53ef\u4ee5\u96a8\u6642\u8df3\u904e\u3002",
     "\u4f11\u606f\u7d50\u675f", "\u7e7c\u7e8c\u5de5\u4f5c\u5427 \u2014 \u8abf\u6697\u5df2\u6062\u5fa9\u3002"},
    {"zh-TW", "\u8a72\u4f11\u606f\u4e00\u4e0b\u4e86", "\u770b\u770b\u9060\u65b9 20 \u79d2\uff0c\u773c\u775b\u6703\u611f\u8b1d\u4f60\u7684\u3002",
     "\u5f37\u5236\u4f11\u606f\u958b\u59cb", "\u87a2\u5e55\u6703\u4fdd\u6301\u8abf\u6697 5 \u5206\u9418\uff0c\u4f60\u53ef\u4ee5\u96a8\u6642\u7565\u904e\u3002",
     "\u4f11\u606f\u7d50\u675f", "\u7e7c\u7e8c\u5de5\u4f5c\u5427 \u2014 \u8abf\u6697\u5df2\u6062\u5fa9\u3002"},
    // These tables translate only four other texts: the break texts are the English ones.
    {"de", "Time for a break", "Look away for 20 seconds \u2014 your eyes will thank you.", "Force break started",
     "The screen stays dimmed for 5 minutes. You can skip it anytime.", "Break over", "Back to work \u2014 dimming restored."},
    {"ru", "Time for a break", "Look away for 20 seconds \u2014 your eyes will thank you.", "Force break started",
     "The screen stays dimmed for 5 minutes. You can skip it anytime.", "Break over", "Back to work \u2014 dimming restored."},
};

TEST(BreakNotifications, EachLanguageHasThePagesTexts) {
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.language);
        // Needed because a language without a table falls back to English. Without this check the
        // rows whose texts are English would pass even if their tables were gone.
        ASSERT_TRUE(has_break_texts(t.language));
        // The reminder and the end event carry no value, so their payload is the JSON null. The
        // start event carries the minutes, here the number 5.
        auto remind = break_notification("rest-break-remind", "null", t.language);
        ASSERT_TRUE(remind);
        EXPECT_EQ(remind->title, t.remind_title);
        EXPECT_EQ(remind->body, t.remind_body);
        auto start = break_notification("force-break-start", "5", t.language);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->title, t.force_title);
        EXPECT_EQ(start->body, t.force_body_5);
        auto end = break_notification("force-break-end", "null", t.language);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->title, t.end_title);
        EXPECT_EQ(end->body, t.end_body);
    }
}

TEST(BreakNotifications, EveryPageLanguageHasATableWithTheEnglishPlaceholders) {
    // Walks the program's own language list, so a language added there without break texts fails
    // here, even if nobody adds it to the table above.
    for (const std::string_view code : desktop::kLocales) {
        SCOPED_TRACE(std::string(code));
        EXPECT_TRUE(has_break_texts(code));
        for (const char* key : {"restBreak.notify.remind.title", "restBreak.notify.remind.body",
                                "restBreak.notify.forceStart.title", "restBreak.notify.forceEnd.title",
                                "restBreak.notify.forceEnd.body"}) {
            // An unknown key gives an empty text, so this catches a key missing from a table. The
            // next check matters because these texts have no value to fill in: a placeholder in
            // one would be shown to the user as it stands.
            EXPECT_FALSE(break_text(code, key).empty()) << key;
            EXPECT_EQ(break_text(code, key).find("{{"), std::string_view::npos) << key;
        }
        // The translated body must keep the exact name minutes. Under a translated or misspelt
        // name the number would not be filled in.
        const std::string_view body = break_text(code, "restBreak.notify.forceStart.body");
        EXPECT_NE(body.find("{{minutes}}"), std::string_view::npos) << body;
    }
}

TEST(BreakNotifications, ALanguageWithoutATableIsEnglishAndOtherEventsHaveNone) {
    EXPECT_FALSE(has_break_texts("es"));
    // Both an unknown language and an empty one fall back to English. An unknown key has no such
    // fallback and gives an empty text.
    EXPECT_EQ(break_text("es", "restBreak.notify.remind.title"), "Time for a break");
    EXPECT_EQ(break_text("", "restBreak.notify.forceEnd.title"), "Break over");
    EXPECT_EQ(break_text("en", "restBreak.banner.text"), "");
    EXPECT_FALSE(break_notification("engine-state-changed", "{}", "en"));
    EXPECT_FALSE(break_notification("tray:export-logs", "null", "en"));
    for (const char* event : {"rest-break-remind", "force-break-start", "force-break-end"}) EXPECT_TRUE(is_break_event(event));
    EXPECT_FALSE(is_break_event("config-changed"));
}

// What the page makes of a "force-break-start" payload, as its script and its translation
// library (i18next) write it: the texts were taken from the page's own run of each payload.
TEST(BreakNotifications, TheMinutesAreFilledInAsThePageFillsThemIn) {
    // Payloads are JSON and are written as JavaScript writes values. 5.0 loses its fraction, -0
    // its sign, and 1e21 and 1e-7 are where exponents begin. The 21-digit number is rounded to a
    // double, hence the zeros at its end. In lists null is empty, so [1,[2,null],{"a":1}] gives 1,
    // then "2,", then the object. An object's minutes field is used one level deep, and unreadable
    // text counts as empty.
    const struct {
        const char* payload;
        const char* minutes;
    } cases[] = {
        {"5", "5"}, {"5.5", "5.5"}, {"5.0", "5"}, {"1e21", "1e+21"}, {"1e-7", "1e-7"}, {"0.1", "0.1"}, {"-0", "0"},
        {"123456789012345678901", "123456789012345680000"}, {"0.000001", "0.000001"}, {"-2.5e-3", "-0.0025"},
        {"\"x\"", "x"}, {"\"\"", ""}, {"null", ""}, {"true", "true"}, {"false", "false"},
        {"[1,[2,null],{\"a\":1}]", "1,2,,[object Object]"}, {"[]", ""},
        {"{\"minutes\":3}", "3"}, {"{\"minutes\":null}", ""}, {"{\"minutes\":{\"minutes\":4}}", "[object Object]"},
        {"{\"a\":1}", "[object Object]"}, {"not json", ""},
    };
    for (const auto& c : cases) {
        auto n = break_notification("force-break-start", c.payload, "en");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->body, std::string("The screen stays dimmed for ") + c.minutes + " minutes. You can skip it anytime.")
            << c.payload;
    }
}

TEST(BreakNotifications, PlaceholdersAreFilledLikeThePages) {
    // Spaces around the name and a leading dash are accepted, and an unknown name is left as
    // written. A match runs from the first opening braces to the next closing ones: in {{a
    // {{minutes}} the name is "a {{minutes", so nothing is filled. A line break inside the braces
    // prevents a match, but the search goes on after it.
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"A {{minutes}} B {{ minutes }} C {{- minutes}} D {{other}}", "A 7 B 7 C 7 D {{other}}"},
        {"{{minutes}}{{minutes}}", "77"},
        {"{{}}", "{{}}"},
        {"{{minutes", "{{minutes"},
        {"{{{minutes}}", "{{{minutes}}"},  // the name is "{minutes"
        {"{{min\nutes}} {{minutes}}", "{{min\nutes}} 7"},
        {"{{a {{minutes}}", "{{a {{minutes}}"},
        {"no placeholder", "no placeholder"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholder(c.text, "minutes", "7"), c.filled) << c.text;
    // A value is put in once: a placeholder in it stays.
    EXPECT_EQ(fill_placeholder("{{- minutes}} {{minutes}}", "minutes", "{{minutes}}"), "{{minutes}} {{minutes}}");
}

TEST(BreakNotifications, ScriptTextOfValues) {
    // Dereferences the parse result without a check, so the samples here must be valid JSON.
    auto text = [](const char* json_text) { return page_text_of(*json::parse(json_text)); };
    EXPECT_EQ(text("42"), "42");
    EXPECT_EQ(text("-42"), "-42");
    // This number is too large for a 64-bit integer but below 1e21, so it is still written out in
    // digits, while 1e300 below gets an exponent with its plus sign.
    EXPECT_EQ(text("100000000000000000000"), "100000000000000000000");
    EXPECT_EQ(text("1e300"), "1e+300");
    EXPECT_EQ(text("1.5e-10"), "1.5e-10");
    EXPECT_EQ(text("123.456"), "123.456");
    EXPECT_EQ(text("{}"), "[object Object]");
}

}  // namespace
}  // namespace dunmora::app
