/*
 * Runs short texts through the JSON parser, the typed readers and the writers, and compares the
 * exact values, output or error texts. Parse failures are expected as returned errors that end
 * with a line and column counted from one, not as exceptions, so many checks come down to counting
 * bytes up to the fault. A parsed tree sorts its keys by bytes, while text written straight from
 * an emitter keeps the order of the calls; expected strings depend on which way was taken. The
 * limits on nesting, number size and NUL bytes are tested at their edges, with accepted inputs
 * beside refused ones where there is a border.
 */
#include <gtest/gtest.h>

#include "json/emit.hpp"
#include "json/errors.hpp"
#include "json/parse.hpp"
#include "json/read.hpp"
#include "support/hostile_json.hpp"
#include "support/json_cases.hpp"

namespace dunmora::json {
namespace {

using testing::parse_or_die;

TEST(JsonDescribe, NamesFoundValuesAsInErrorTexts) {
    struct Case {
        std::string_view json;
        std::string_view description;
    };
    // Numbers are described from the parsed value, not the source text: 1e2 becomes `100.0`, and
    // 2.0 stays a floating point number. Strings are shown with their escapes, arrays and objects
    // only by kind.
    for (const auto& c : std::initializer_list<Case>{
             {"null", "null"},
             {"true", "boolean `true`"},
             {"false", "boolean `false`"},
             {"300", "integer `300`"},
             {"-1", "integer `-1`"},
             {"1.5", "floating point `1.5`"},
             {"2.0", "floating point `2.0`"},
             {"8080.0", "floating point `8080.0`"},
             {"1e2", "floating point `100.0`"},
             {R"("yes")", R"(string "yes")"},
             {R"("a\"b\\c")", R"(string "a\"b\\c")"},
             {"[1]", "sequence"},
             {"{}", "map"},
         }) {
        EXPECT_EQ(describe(parse_or_die(c.json)), c.description) << c.json;
    }
}

TEST(JsonParse, KeepsTheLastOfRepeatedKeysAndSortsKeysByBytes) {
    // The second "a" replaces the 2 with 4. Capital B (0x42) sorts before a (0x61), so it comes
    // first.
    auto v = parse_or_die(R"({"b":1,"a":2,"B":3,"a":4})");
    EXPECT_EQ(v.dump(), R"({"B":3,"a":4,"b":1})");
}

TEST(JsonParse, ErrorsEndWithLineAndColumn) {
    struct Case {
        std::string_view text;
        std::string_view suffix;
    };
    // Input that ends too early is reported one past its last byte: the five bytes of {"a": give
    // column 6, and an empty text gives column 1.
    for (const auto& c : std::initializer_list<Case>{
             {"x", " at line 1 column 1"},
             {"", " at line 1 column 1"},
             {"{\"a\":", " at line 1 column 6"},
             {"{\n  \"a\": 1,\n  oops\n}", " at line 3 column 3"},
             {"[1] 2", " at line 1 column 5"},
             {"\xEF\xBB\xBF{}", " at line 1 column 1"},  // a byte-order mark is not JSON
         }) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        const auto& e = v.error();
        // The size check demands some message before the position, since a bare suffix would tell
        // the user nothing.
        EXPECT_TRUE(e.size() > c.suffix.size() && e.ends_with(c.suffix)) << e;
        // The JSON library's own exception prefix must not reach the user.
        EXPECT_EQ(e.find("json.exception"), std::string::npos) << e;
    }
}

// No JSON text holds a NUL byte (it is no white space, and inside a string a control
// character must be escaped): wherever it stands, the text is refused at its place, never
// read as ending there. A fault of the text before it is named instead.
TEST(JsonParse, ANulByteIsRefusedWhereItStands) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        // A std::string built with the s suffix, because a plain C string would end at the NUL and
        // the rest would never reach the parser.
        std::string text;
        std::string error;
    };
    // The column is that of the NUL itself: in "123\0" it is the fourth byte. The literal "[12\0"
    // "3]" is split because \03 would be read as one octal escape.
    const Case cases[] = {
        {"after a number", "123\0"s, "a NUL byte at line 1 column 4"},
        {"after an object, before another", "{\"a\":1}\0{\"b\":2}"s, "a NUL byte at line 1 column 8"},
        {"after an object, before other bytes", "{\"a\":1}\0 garbage"s, "a NUL byte at line 1 column 8"},
        {"after white space", "[1]\n  \0"s, "a NUL byte at line 2 column 3"},
        {"inside a string", "[\"a\0b\"]"s, "a NUL byte at line 1 column 4"},
        {"as a key's byte", "{\"k\0\":1}"s, "a NUL byte at line 1 column 4"},
        {"inside an array", "[1,\0 2]"s, "a NUL byte at line 1 column 4"},
        {"in place of a value", "{\"a\":\0}"s, "a NUL byte at line 1 column 6"},
        {"inside a literal", "[tr\0ue]"s, "a NUL byte at line 1 column 4"},
        {"inside a number", "[12\0" "3]"s, "a NUL byte at line 1 column 4"},
        {"a lone NUL", "\0"s, "a NUL byte at line 1 column 1"},
        {"two NULs: the first", "\n\0\0"s, "a NUL byte at line 2 column 1"},
        {"a fault before it is named", "[1,,\0]"s, "syntax error while parsing value - unexpected ','; expected '[', '{', or a literal at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside because the macro puts its statement in a block of its own. It starts
        // as a success, so the check below passes only if parse really returned an error.
        util::Expected<Value> v = Value();
        ASSERT_NO_THROW(v = parse(c.text));
        ASSERT_FALSE(v) << v->dump();
        EXPECT_EQ(v.error(), c.error);
        // The reader that names the top-level keys refuses it the same way.
        auto named = parse(c.text, [](const std::string&) {});
        ASSERT_FALSE(named);
        EXPECT_EQ(named.error(), c.error);
    }
}

// A value the reader cannot hold or read (a number beyond a double, text that is not
// Unicode) is refused as a syntax error is, with the position, wherever it stands; nothing
// is thrown.
TEST(JsonParse, RefusesHostileValuesWithAPosition) {
    for (const auto& hostile : testing::hostile_values()) {
        // The same value is tried alone, as a member, on the second line of an array and nested
        // deeper, since the parser meets it in a different state each time.
        for (const std::string& text : {hostile.text, "{\"a\":" + hostile.text + "}",
                                        "[1,\n " + hostile.text + "]", "{\"k\":[{\"x\":" + hostile.text + "}]}"}) {
            util::Expected<Value> v = Value();
            ASSERT_NO_THROW(v = parse(text)) << hostile.name << ": " << text;
            ASSERT_FALSE(v) << hostile.name << ": " << text;
            const auto& e = v.error();
            EXPECT_NE(e.find(" at line "), std::string::npos) << e;
            EXPECT_EQ(e.find("json.exception"), std::string::npos) << e;
        }
    }
    // A number too large is named at its first byte, as it is written.
    struct Case {
        std::string text;
        std::string error;
    };
    // The column points at the first byte of the number, minus sign included: {"a": takes five
    // bytes, so -1e400 starts at column 6, and a space after the colon moves it to 7. The number
    // is quoted in full even at 400 digits.
    const Case cases[] = {
        {"1e400", "number overflow parsing '1e400' at line 1 column 1"},
        {"{\"a\":-1e400}", "number overflow parsing '-1e400' at line 1 column 6"},
        {"[0,\n  " + std::string(400, '9') + "]",
         "number overflow parsing '" + std::string(400, '9') + "' at line 2 column 3"},
        {"{\"a\": 1e" + std::string(400, '9') + " }",
         "number overflow parsing '1e" + std::string(400, '9') + "' at line 1 column 7"},
    };
    for (const auto& c : cases) {
        util::Expected<Value> v = Value();
        ASSERT_NO_THROW(v = parse(c.text)) << c.text;
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error);
    }
    // Numbers that a double still holds, or that round to zero, read.
    for (const char* text : {"1e308", "-1.7e308", "1e-400", "123456789012345678901234567890"}) {
        // 1e308 lies below the largest double, about 1.8e308. The 30-digit integer does not fit 64
        // bits and is therefore held as a double, which loses digits but is not an error.
        auto v = parse(text);
        EXPECT_TRUE(v && v->is_number_float()) << text;
    }
}

// Arrays and objects nest at most 128 deep: a deeper text is refused at the bracket that
// opens level 129, however deep it goes on, and every tree read is shallow enough to be
// copied, written and compared.
TEST(JsonParse, NestingIsLimitedTo128Levels) {
    // Each level adds the five bytes {"k": and so level 129 opens at column 128 * 5 + 1 = 641, the
    // number expected below.
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
        return text + "0" + std::string(depth, '}');
    };
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: read
    };
    // Depth counts open brackets, not all brackets: two siblings of 127 inside one array reach 128
    // twice and are read. In the later-line row the outer array is level 1, so level 129 is the
    // 128th bracket after the leading space, at column 129.
    const Case cases[] = {
        {"127 arrays", testing::nested_arrays(127, "1"), ""},
        {"128 arrays", testing::nested_arrays(128, "1"), ""},
        {"128 objects", objects(128), ""},
        {"128 levels twice over", "[" + testing::nested_arrays(127) + "," + testing::nested_arrays(127) + "]", ""},
        {"brackets in strings do not count", "[" + testing::nested_arrays(127, R"("[[{\"[{")") + "]", ""},
        {"129 arrays", testing::nested_arrays(129, "1"), "nesting deeper than 128 levels at line 1 column 129"},
        {"129 objects", objects(129), "nesting deeper than 128 levels at line 1 column 641"},
        {"40,000 arrays", testing::nested_arrays(40000), "nesting deeper than 128 levels at line 1 column 129"},
        {"40,000 arrays, never closed", std::string(40000, '['), "nesting deeper than 128 levels at line 1 column 129"},
        {"on a later line", "[\"]\",\n " + testing::nested_arrays(128) + "]",
         "nesting deeper than 128 levels at line 2 column 129"},
        {"a fault before the depth", "[x" + testing::nested_arrays(200) + "]", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << v.error();
            // Copying, comparing and writing each walk the whole tree, so the deepest allowed one
            // is put through all three. The written text must equal the input, so rows that are
            // read have to be in compact form already.
            const Value copy = *v;
            EXPECT_EQ(copy, *v);
            EXPECT_EQ(to_compact_text(copy), c.text);
        } else if (c.error == "*") {
            ASSERT_FALSE(v);
            // Here only the kind of error matters: the stray x comes before the deep part, so it
            // must be the fault that is named.
            EXPECT_EQ(v.error().find("nesting"), std::string::npos) << v.error();
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

TEST(JsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string out;
    append_json_string(out, "q\" b\\ \b\f\n\r\t \x01\x1f / \x7f \xc3\xbc");
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / \x7f \xc3\xbc\"");
}

// A writer used through both emitters gives declaration order as text and a sorted tree.
void emit_sample(Emitter& e, const int&) {
    // Each key must be followed by exactly one value, and each begin needs its end. The sample
    // covers empty containers, nesting and a value after a closed container, where a misplaced
    // comma would show.
    e.begin_object();
    e.key("zeta"); e.uint(1);
    e.key("alpha");
    e.begin_array();
    e.boolean(true);
    e.null();
    e.begin_object();
    e.end_object();
    e.begin_array();
    e.end_array();
    e.string("s");
    e.end_array();
    e.key("mid"); e.begin_object(); e.key("k"); e.string("v"); e.end_object();
    e.end_object();
}

TEST(JsonEmit, TextKeepsDeclarationOrderAndValueSortsKeys) {
    std::string text;
    write_text<int>(emit_sample, 0, text);
    EXPECT_EQ(text, R"({"zeta":1,"alpha":[true,null,{},[],"s"],"mid":{"k":"v"}})");
    // The same function now builds a tree, so zeta moves from first to last. Array elements keep
    // their order both ways.
    EXPECT_EQ(to_value<int>(emit_sample, 0).dump(), R"({"alpha":[true,null,{},[],"s"],"mid":{"k":"v"},"zeta":1})");
}

TEST(JsonPretty, TwoSpaceIndentNoTrailingNewline) {
    auto v = parse_or_die(R"({"b":[1,2],"a":{},"c":[],"d":"\u00fc"})");
    EXPECT_EQ(to_pretty_text(v), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": [],\n  \"d\": \"\xc3\xbc\"\n}");
}

TEST(JsonRead, ScalarKindsCheckTypeAndRange) {
    using testing::expect_cases;
    // An empty second text means that the read succeeds. A whole number outside the range is an
    // invalid value, but 40.0 is an invalid type although it equals 40, because the reader goes by
    // the kind of number.
    expect_cases(read_u8, {{"255", ""}, {"256", "invalid value: integer `256`, expected u8"},
                           {"-1", "invalid value: integer `-1`, expected u8"},
                           {"40.0", "invalid type: floating point `40.0`, expected u8"},
                           {R"("4")", R"(invalid type: string "4", expected u8)"}});
    expect_cases(read_u16, {{"65535", ""}, {"65536", "invalid value: integer `65536`, expected u16"}});
    expect_cases(read_u32, {{"4294967295", ""}, {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                            {"null", "invalid type: null, expected u32"}});
    // Both ends of the signed range are tried with their neighbours: -128 and 127 are read, -129
    // and 128 are refused.
    expect_cases(read_i8, {{"-128", ""}, {"127", ""}, {"128", "invalid value: integer `128`, expected i8"},
                           {"-129", "invalid value: integer `-129`, expected i8"},
                           {"1.5", "invalid type: floating point `1.5`, expected i8"},
                           {R"("1")", R"(invalid type: string "1", expected i8)"}});
    expect_cases(read_bool, {{"true", ""}, {R"("yes")", R"(invalid type: string "yes", expected a boolean)"},
                             {"0", "invalid type: integer `0`, expected a boolean"}});
    // An empty string is a valid string, while null is not taken as one.
    expect_cases(read_string, {{R"("")", ""}, {"null", "invalid type: null, expected a string"}});
}

TEST(JsonRead, UnknownVariantListsNamesByCount) {
    constexpr std::string_view one[] = {"A"};
    constexpr std::string_view two[] = {"A", "B"};
    constexpr std::string_view three[] = {"A", "B", "C"};
    // The wording depends on the count: one name stands alone, two are joined by "or", and three
    // give a list after "one of".
    EXPECT_EQ(unknown_variant("x", one).text, "unknown variant `x`, expected `A`");
    EXPECT_EQ(unknown_variant("x", two).text, "unknown variant `x`, expected `A` or `B`");
    EXPECT_EQ(unknown_variant("x", three).text, "unknown variant `x`, expected one of `A`, `B`, `C`");
}

}  // namespace
}  // namespace dunmora::json
