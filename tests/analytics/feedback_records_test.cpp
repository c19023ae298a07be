// The feedback records: the readers in object and positional form with their error texts,
// the service's answer read from bytes and written back, the page's texts byte for byte,
// the page address's query and the rendered page.
#include <gtest/gtest.h>

#include <string>

#include "infra/analytics/feedback_page.hpp"
#include "infra/analytics/feedback_records.hpp"
#include "json/parse.hpp"

namespace dunmora::infra::analytics {
namespace {

// Runs literal inputs through the feedback readers, writers and page functions and compares
// records, error texts and page bytes exactly. For the two command arguments, args() turns a JSON
// text into an ipc::Payload that read_options_arg or read_payload_arg then reads; the service's
// answer skips this step, as read_feedback_response takes the raw text. The page tests go from the
// configuration record to its JSON, then to the rendered page and the handler that serves it. No
// state is shared between tests, so their order does not matter. A literal that does not parse is
// recorded as a failure and becomes a default json::Value, so the test goes on without
// dereferencing an empty result.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Builds the JSON kind of payload. The raw bytes kind is built by hand in the tests from
// ipc::RawBytes, because the readers must refuse it.
ipc::Payload args(const std::string& text) { return ipc::Payload{parse(text)}; }

// One accepted text and the two values it must yield; std::nullopt means that the value was left
// out or null.
struct OptionsCase {
    const char* args;
    std::optional<FeedbackWindowLocale> locale;
    std::optional<FeedbackWindowTheme> theme;
};

TEST(FeedbackOptions, AcceptedForms) {
    using L = FeedbackWindowLocale;
    using T = FeedbackWindowTheme;
    // The positional form takes the locale first and the theme second, so ["zh","dark"] reads like
    // the object with both keys. A variant may also be written as a map with one key and a null
    // value, {"zh":null}. Unknown keys such as size are skipped, even with nested values.
    const OptionsCase cases[] = {
        {R"({})", std::nullopt, std::nullopt},
        {R"({"options":null})", std::nullopt, std::nullopt},
        {R"({"options":{}})", std::nullopt, std::nullopt},
        {R"({"options":{"locale":null,"theme":null}})", std::nullopt, std::nullopt},
        {R"({"options":{"locale":"zh"}})", L::Zh, std::nullopt},
        {R"({"options":{"theme":"dark"}})", std::nullopt, T::Dark},
        {R"({"options":{"locale":"en","theme":"light"}})", L::En, T::Light},
        {R"({"options":{"locale":{"zh":null}}})", L::Zh, std::nullopt},
        {R"({"options":["zh","dark"]})", L::Zh, T::Dark},
        {R"({"options":[null,null]})", std::nullopt, std::nullopt},
        {R"({"options":{"locale":"zh","size":[1,{"a":2}],"x":null}})", L::Zh, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_options_arg(args(c.args));
        // The assertion leaves the test at the first refusal, because the next lines dereference
        // the result.
        ASSERT_TRUE(read) << c.args << ": " << read.error();
        // Two layers are opened here: the outer one says whether reading succeeded, the inner one
        // whether options were given. No options at all and options without a locale both end up
        // as std::nullopt, so the table does not tell them apart.
        const auto locale = *read ? (*read)->locale : std::nullopt;
        const auto theme = *read ? (*read)->theme : std::nullopt;
        EXPECT_EQ(locale, c.locale) << c.args;
        EXPECT_EQ(theme, c.theme) << c.args;
    }
}

// In the argument tests the error is the tail that follows the common prefix p; in the response
// test it is the whole text.
struct ErrorCase {
    const char* args;
    const char* error;
};

TEST(FeedbackOptions, RefusedForms) {
    const std::string p = "invalid args `options` for command `open_feedback_window`: ";
    // Variant names are matched by exact case, so ZH is refused where zh is accepted. An empty map
    // and a map with two keys give the same text, while a list that is too short (1) and one that
    // is too long (3) are worded differently.
    const ErrorCase cases[] = {
        {R"({"options":{"locale":"ZH"}})", "unknown variant `ZH`, expected `en` or `zh`"},
        {R"({"options":{"locale":"fr"}})", "unknown variant `fr`, expected `en` or `zh`"},
        {R"({"options":{"locale":""}})", "unknown variant ``, expected `en` or `zh`"},
        {R"({"options":{"theme":"Dark"}})", "unknown variant `Dark`, expected `light` or `dark`"},
        {R"({"options":{"locale":{"zh":1}}})", "invalid type: integer `1`, expected unit"},
        {R"({"options":{"locale":{}}})", "invalid value: map, expected map with a single key"},
        {R"({"options":{"locale":{"zh":null,"en":null}}})", "invalid value: map, expected map with a single key"},
        {R"({"options":{"locale":7}})", "invalid type: integer `7`, expected string or map"},
        {R"({"options":{"theme":true}})", "invalid type: boolean `true`, expected string or map"},
        {R"({"options":{"theme":["dark"]}})", "invalid type: sequence, expected string or map"},
        {R"({"options":["zh"]})", "invalid length 1, expected struct FeedbackWindowOptions with 2 elements"},
        {R"({"options":["zh","dark",null]})", "invalid length 3, expected fewer elements in array"},
        {R"({"options":"zh"})", "invalid type: string \"zh\", expected struct FeedbackWindowOptions"},
        {R"({"options":3})", "invalid type: integer `3`, expected struct FeedbackWindowOptions"},
    };
    for (const auto& c : cases) {
        auto read = read_options_arg(args(c.args));
        ASSERT_FALSE(read) << c.args;
        EXPECT_EQ(read.error(), p + c.error) << c.args;
    }
    // Raw bytes are an error here, although a JSON payload without the options key is accepted as
    // no options.
    auto raw = read_options_arg(ipc::Payload{ipc::RawBytes{"xyz"}});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), p + "command open_feedback_window expected a value for key options but the IPC call used "
                               "a bytes payload");
}

TEST(FeedbackPayloadRecord, ObjectForm) {
    auto read = read_payload_arg(args(R"({"payload":{"type":"bug","content":"hi"}})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->type, "bug");
    EXPECT_EQ(read->content, "hi");
    EXPECT_FALSE(read->contact);
    EXPECT_FALSE(read->rating);
    EXPECT_FALSE(read->context);
    EXPECT_FALSE(read->images);

    // The two adjacent literals join into one JSON text. The second image is positional inside an
    // object payload, so both forms may be mixed. Empty content and a rating of 255 pass, because
    // the reader checks types and the u8 range; the limits on length and on 1 to 5 belong to
    // validate_feedback.
    read = read_payload_arg(args(
        R"({"payload":{"type":"x","content":"","contact":"a@b","rating":255,"context":{"k":[1]},"extra":{"z":1},)"
        R"("images":[{"name":"a.png","contentType":"image/png","data":"AAAA"},["b","image/gif",""]]}})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->content, "");
    EXPECT_EQ(read->contact, "a@b");
    EXPECT_EQ(read->rating, 255);
    EXPECT_EQ(*read->context, parse(R"({"k":[1]})"));
    ASSERT_TRUE(read->images);
    ASSERT_EQ(read->images->size(), 2u);
    EXPECT_EQ((*read->images)[0].name, "a.png");
    EXPECT_EQ((*read->images)[0].content_type, "image/png");
    EXPECT_EQ((*read->images)[0].data, "AAAA");
    EXPECT_EQ((*read->images)[1].name, "b");
    EXPECT_EQ((*read->images)[1].content_type, "image/gif");
    EXPECT_EQ((*read->images)[1].data, "");

    // The context may be any JSON value other than null and is kept as it came; with ctx = 12 the
    // text ends in "context":12}} and the record holds the number 12.
    for (const char* ctx : {"[1,2]", "\"text\"", "12", "false"}) {
        auto r = read_payload_arg(args(std::string(R"({"payload":{"type":"bug","content":"c","context":)") + ctx + "}}"));
        ASSERT_TRUE(r) << ctx;
        ASSERT_TRUE(r->context) << ctx;
        EXPECT_EQ(*r->context, parse(ctx));
    }
    // An explicit null reads the same as a key left out, for all four optional fields.
    auto nulls = read_payload_arg(
        args(R"({"payload":{"type":"bug","content":"c","contact":null,"rating":null,"context":null,"images":null}})"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->contact || nulls->rating || nulls->context || nulls->images);
    // An empty list differs from null: the optional is set and holds no images.
    auto empty = read_payload_arg(args(R"({"payload":{"type":"bug","content":"c","images":[]}})"));
    ASSERT_TRUE(empty && empty->images);
    EXPECT_TRUE(empty->images->empty());
}

TEST(FeedbackPayloadRecord, PositionalFormReadsLikeTheObject) {
    // The order is type, content, contact, rating, context, images, and the nulls are needed to
    // hold their places: a list of five elements is refused. An image's list is name, content
    // type, data.
    auto positional = read_payload_arg(args(R"({"payload":["bug","text",null,3,null,[["n","image/png","AA=="]]]})"));
    auto object = read_payload_arg(
        args(R"({"payload":{"type":"bug","content":"text","rating":3,"images":[{"name":"n","contentType":"image/png","data":"AA=="}]}})"));
    ASSERT_TRUE(positional) << positional.error();
    ASSERT_TRUE(object);
    EXPECT_EQ(positional->type, object->type);
    EXPECT_EQ(positional->content, object->content);
    EXPECT_EQ(positional->contact, object->contact);
    EXPECT_EQ(positional->rating, object->rating);
    // A null in the context's place leaves it unset and does not store a JSON null.
    EXPECT_FALSE(positional->context);
    ASSERT_TRUE(positional->images);
    EXPECT_EQ((*positional->images)[0].data, "AA==");
}

TEST(FeedbackPayloadRecord, RefusedForms) {
    const std::string p = "invalid args `payload` for command `submit_feedback`: ";
    // Unlike options, the payload key is required. When several fields are missing the first in
    // field order is named, so {} reports type and not content. For the rating 255 is the last
    // value that fits a u8, hence 256 and -1 are invalid values, whereas 3.0 and 1e0 are refused
    // by type although they are whole numbers; 1e0 is quoted back as 1.0.
    const ErrorCase cases[] = {
        {R"({})", "command submit_feedback missing required key payload"},
        {R"({"payload":null})", "invalid type: null, expected struct FeedbackPayload"},
        {R"({"payload":"bug"})", "invalid type: string \"bug\", expected struct FeedbackPayload"},
        {R"({"payload":{"content":"c"}})", "missing field `type`"},
        {R"({"payload":{}})", "missing field `type`"},
        {R"({"payload":{"type":"bug"}})", "missing field `content`"},
        {R"({"payload":{"type":1,"content":"c"}})", "invalid type: integer `1`, expected a string"},
        {R"({"payload":{"type":null,"content":"c"}})", "invalid type: null, expected a string"},
        {R"({"payload":{"type":"bug","content":"c","contact":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"payload":{"type":"bug","content":"c","rating":256}})", "invalid value: integer `256`, expected u8"},
        {R"({"payload":{"type":"bug","content":"c","rating":-1}})", "invalid value: integer `-1`, expected u8"},
        {R"({"payload":{"type":"bug","content":"c","rating":3.0}})", "invalid type: floating point `3.0`, expected u8"},
        {R"({"payload":{"type":"bug","content":"c","rating":1e0}})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"payload":{"type":"bug","content":"c","rating":"3"}})", "invalid type: string \"3\", expected u8"},
        {R"({"payload":{"type":"bug","content":"c","images":{}}})", "invalid type: map, expected a sequence"},
        {R"({"payload":{"type":"bug","content":"c","images":[null]}})", "invalid type: null, expected struct FeedbackImage"},
        {R"({"payload":{"type":"bug","content":"c","images":["a.png"]}})",
         "invalid type: string \"a.png\", expected struct FeedbackImage"},
        {R"({"payload":{"type":"bug","content":"c","images":[{"name":"a","contentType":"image/png"}]}})",
         "missing field `data`"},
        {R"({"payload":{"type":"bug","content":"c","images":[{"data":"","contentType":"image/png"}]}})",
         "missing field `name`"},
        {R"({"payload":{"type":"bug","content":"c","images":[["a","image/png"]]}})",
         "invalid length 2, expected struct FeedbackImage with 3 elements"},
        {R"({"payload":{"type":"bug","content":"c","images":[["a","image/png","",""]]}})",
         "invalid length 4, expected fewer elements in array"},
        {R"({"payload":{"type":"bug","content":"c","images":[["a","image/png",1]]}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"payload":["bug","c",null,null,null]})", "invalid length 5, expected struct FeedbackPayload with 6 elements"},
        {R"({"payload":["bug","c",null,null,null,null,1]})", "invalid length 7, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto read = read_payload_arg(args(c.args));
        ASSERT_FALSE(read) << c.args;
        EXPECT_EQ(read.error(), p + c.error) << c.args;
    }
    // The bytes here spell valid JSON, yet the kind of payload decides: they are not parsed as
    // arguments.
    auto raw = read_payload_arg(ipc::Payload{ipc::RawBytes{"{}"}});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(),
              p + "command submit_feedback expected a value for key payload but the IPC call used a bytes payload");
}

TEST(FeedbackResponseRecord, Reads) {
    // The ids include both ends of the 64-bit range, and the keys may come in either order.
    // Unknown fields are skipped whole, so the repeated id inside z does not count as a duplicate
    // of the record's own id. Blanks, tabs and line ends around the value are allowed.
    const std::pair<const char*, FeedbackResponse> good[] = {
        {R"({"id":7,"status":"ok"})", {7, "ok"}},
        {R"({"status":"ok","id":-9223372036854775808})", {INT64_MIN, "ok"}},
        {R"({"id":9223372036854775807,"status":""})", {INT64_MAX, ""}},
        {R"({"id":1,"status":"s","more":{"a":[1,{"b":null}],"c":[[]]},"z":[{"id":2,"id":3}]})", {1, "s"}},
        {R"([5,"queued"])", {5, "queued"}},
        {" \t\r\n{\"id\":1,\"status\":\"x\"} \t\r\n", {1, "x"}},
    };
    for (const auto& [text, expected] : good) {
        auto read = read_feedback_response(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, expected) << text;
    }
    // These texts are complete, without a command prefix. A repeated id or status at the top level
    // is refused instead of letting the last one win. 9223372036854775808 is one more than the
    // largest id accepted above, and 1.0 is not taken as an integer.
    const ErrorCase bad[] = {
        {R"({"status":"ok"})", "missing field `id`"},
        {R"({})", "missing field `id`"},
        {R"({"id":1})", "missing field `status`"},
        {R"({"id":"1","status":"ok"})", "invalid type: string \"1\", expected i64"},
        {R"({"id":1.0,"status":"ok"})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"id":9223372036854775808,"status":"ok"})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":null,"status":"ok"})", "invalid type: null, expected i64"},
        {R"({"id":1,"status":2})", "invalid type: integer `2`, expected a string"},
        {R"({"id":1,"id":2,"status":"ok"})", "duplicate field `id`"},
        {R"({"id":1,"status":"a","status":"b"})", "duplicate field `status`"},
        {R"([1])", "invalid length 1, expected struct FeedbackResponse with 2 elements"},
        {R"("ok")", "invalid type: string \"ok\", expected struct FeedbackResponse"},
    };
    for (const auto& c : bad) {
        auto read = read_feedback_response(c.args);
        ASSERT_FALSE(read) << c.args;
        EXPECT_EQ(read.error(), c.error) << c.args;
    }
    // The first two hold a complete record followed by more text, the others end too early. The
    // test asks for a failure and leaves the wording open.
    for (const char* text : {R"({"id":1,"status":"x"}x)", R"({"id":1,"status":"x"} ,)", "", "{"}) {
        auto read = read_feedback_response(text);
        EXPECT_FALSE(read) << text;
    }
}

TEST(FeedbackResponseRecord, WritesCompactly) {
    EXPECT_EQ(write_feedback_response({-12, "say \"hi\"\\\n\x01"}), R"({"id":-12,"status":"say \"hi\"\\\n\u0001"})");
    EXPECT_EQ(write_feedback_response({0, "已收到"}), "{\"id\":0,\"status\":\"已收到\"}");
    // The json::Value route must give the same compact form as the direct writer.
    EXPECT_EQ(json::to_compact_text(feedback_response_value({-3, "a"})), R"({"id":-3,"status":"a"})");
}

// The raw string needs the json delimiter: a label such as "Contact (optional)" contains a closing
// parenthesis followed by a quote, which would end a plain raw string early. The comparison fixes
// the key order too, and {name} and {message} stay unfilled in the configuration.
TEST(FeedbackPageConfigText, EnglishLight) {
    EXPECT_EQ(
        write_feedback_page_config(feedback_page_config(FeedbackWindowLocale::En, FeedbackWindowTheme::Light)),
        R"json({"theme":"light","title":"Send Feedback","typeLabel":"Type","ratingLabel":"Rating","contactLabel":"Contact (optional)","contactPlaceholder":"me@example.com","contentLabel":"Content","contentPlaceholder":"Describe your feedback…","contentHint":"Up to 5,000 characters.","imagesLabel":"Screenshots (optional)","imagesHint":"Up to 5 images, 5 MB each (JPEG, PNG, WebP, GIF).","cancel":"Cancel","submit":"Submit","submitting":"Submitting…","success":"Thank you! Your feedback has been submitted.","removeImage":"Remove image","chooseFiles":"Choose Files","errorType":"Please select a feedback type.","errorContent":"Please enter feedback content.","errorContentLength":"Content must not exceed 5,000 characters.","errorImageCount":"Please select at most 5 images.","errorImageSize":"Image \"{name}\" exceeds 5 MB.","errorImageType":"Skipped non-image files: {name}","errorSubmit":"Failed to submit: {message}","types":{"bug":"Bug","suggestion":"Suggestion","complaint":"Complaint","other":"Other"}})json");
}

// Same keys in the same order as the English text; the contact placeholder and the label of the
// bug type are alike in both languages.
TEST(FeedbackPageConfigText, ChineseDark) {
    EXPECT_EQ(
        write_feedback_page_config(feedback_page_config(FeedbackWindowLocale::Zh, FeedbackWindowTheme::Dark)),
        R"json({"theme":"dark","title":"发送反馈","typeLabel":"类型","ratingLabel":"评分","contactLabel":"联系方式（可选）","contactPlaceholder":"me@example.com","contentLabel":"内容","contentPlaceholder":"请描述您的反馈…","contentHint":"最多 5,000 个字符。","imagesLabel":"截图（可选）","imagesHint":"最多 5 张图片，每张 5 MB（JPEG、PNG、WebP、GIF）。","cancel":"取消","submit":"提交","submitting":"提交中…","success":"感谢您的反馈！","removeImage":"删除图片","chooseFiles":"选择文件","errorType":"请选择反馈类型。","errorContent":"请输入反馈内容。","errorContentLength":"内容不能超过 5,000 个字符。","errorImageCount":"最多选择 5 张图片。","errorImageSize":"图片 \"{name}\" 超过 5 MB。","errorImageType":"已跳过非图片文件：{name}","errorSubmit":"提交失败：{message}","types":{"bug":"Bug","suggestion":"建议","complaint":"投诉","other":"其他"}})json");
}

TEST(FeedbackPageConfigText, PlaceholderHasFourteenCharacters) {
    EXPECT_EQ(feedback_page_config(FeedbackWindowLocale::En, FeedbackWindowTheme::Light).contact_placeholder.size(), 14u);
}

TEST(FeedbackQueryText, Cases) {
    using L = FeedbackWindowLocale;
    using T = FeedbackWindowTheme;
    // For a repeated key the last one decides, even when it is not valid: theme=dark&theme=blue
    // gives no theme, and so does a bare theme after theme=dark. Nothing is decoded, so %7Ah is
    // not read as zh and a trailing + spoils the value. Empty pieces between ampersands and an
    // empty key are passed over, and keys are matched by exact case.
    const std::pair<const char*, FeedbackQuery> cases[] = {
        {"", {}},
        {"locale=zh&theme=dark", {L::Zh, T::Dark}},
        {"locale=en&theme=light", {L::En, T::Light}},
        {"locale=ZH", {}},
        {"locale", {}},
        {"locale=zh=x", {}},
        {"locale=%7Ah", {}},
        {"locale=z%68", {}},
        {"theme=dark&theme=blue", {}},
        {"theme=dark&theme", {}},
        {"theme=dark&foo=bar", {std::nullopt, T::Dark}},
        {"locale=zh&locale=", {}},
        {"locale=en&locale=zh", {L::Zh, std::nullopt}},
        {"theme=dark+", {}},
        {"&&locale=zh&", {L::Zh, std::nullopt}},
        {"Locale=zh&THEME=dark", {}},
        {"=zh&locale=zh", {L::Zh, std::nullopt}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(parse_feedback_query(query), expected) << query;
}

TEST(FeedbackPage, AddressAndTitle) {
    EXPECT_EQ(feedback_page_address(FeedbackWindowLocale::En, FeedbackWindowTheme::Light),
              "tamoanalytics-feedback://localhost/?locale=en&theme=light");
    EXPECT_EQ(feedback_page_address(FeedbackWindowLocale::Zh, FeedbackWindowTheme::Dark),
              "tamoanalytics-feedback://localhost/?locale=zh&theme=dark");
    // The scheme becomes the first path segment and the host is dropped, while path and query are
    // kept. An address with another scheme has no target and gives std::nullopt.
    EXPECT_EQ(feedback_bridge_target("tamoanalytics-feedback://localhost/?locale=zh&theme=dark"),
              "/tamoanalytics-feedback/?locale=zh&theme=dark");
    EXPECT_EQ(feedback_bridge_target("tamoanalytics-feedback://localhost/"), "/tamoanalytics-feedback/");
    EXPECT_EQ(feedback_bridge_target("http://localhost/?locale=zh"), std::nullopt);
    EXPECT_EQ(feedback_window_title(FeedbackWindowLocale::Zh), "发送反馈");
    EXPECT_EQ(feedback_window_title(FeedbackWindowLocale::En), "Send Feedback");
}

// Counts occurrences by searching again one character after each hit, so overlapping hits would
// count separately: "aa" is found twice in "aaa". The marks searched for in these tests cannot
// overlap themselves.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FeedbackPage, TemplateHoldsEachPlaceholderOnce) {
    const std::string t(feedback_page_template());
    EXPECT_EQ(count(t, "{{title}}"), 1u);
    EXPECT_EQ(count(t, "{{config}}"), 1u);
    EXPECT_NE(t.find("<title>{{title}}</title>"), std::string::npos);
    // The placeholder stands bare in the script, without quotes, because the JSON put there is
    // used directly as a JavaScript object literal.
    EXPECT_NE(t.find("window.__FEEDBACK_CONFIG__ = {{config}};</script>"), std::string::npos);
    EXPECT_NE(t.find("<html lang=\"en\">"), std::string::npos);
    // The page refuses what the program's message limit would not take.
    EXPECT_NE(t.find("var MAX_MESSAGE_BYTES = 41943040;"), std::string::npos);
    // Ties the number in the page's script to a readable size: 40 * 1024 * 1024 = 41943040.
    EXPECT_EQ(41943040u, 40u * 1024 * 1024);
    // Every script and style block carries the bridge's nonce mark, nothing runs without it.
    EXPECT_EQ(count(t, "<script"), count(t, "<script nonce=\"__DUNMORA_CSP_NONCE__\">"));
    EXPECT_EQ(count(t, "<style"), count(t, "<style nonce=\"__DUNMORA_CSP_NONCE__\">"));
    // A nonce covers script and style elements, not attributes, so inline styles and click
    // handlers would be blocked by the page's policy.
    EXPECT_EQ(count(t, "style=\""), 0u);
    EXPECT_EQ(count(t, " onclick="), 0u);
}

TEST(FeedbackPage, RenderedForEachLocaleAndTheme) {
    auto zh = render_feedback_page(FeedbackWindowLocale::Zh, FeedbackWindowTheme::Dark);
    ASSERT_TRUE(zh);
    // Counts are unsigned, so a sum of zero means that both placeholders are gone.
    EXPECT_EQ(count(*zh, "{{title}}") + count(*zh, "{{config}}"), 0u);
    EXPECT_NE(zh->find("<title>发送反馈</title>"), std::string::npos);
    // The expected JSON comes from the same writer that the configuration tests fix byte for byte,
    // so this check is about its place in the page and about nothing being escaped a second time.
    const auto zh_json = write_feedback_page_config(feedback_page_config(FeedbackWindowLocale::Zh, FeedbackWindowTheme::Dark));
    EXPECT_NE(zh->find("window.__FEEDBACK_CONFIG__ = " + zh_json + ";"), std::string::npos);
    EXPECT_NE(zh->find(R"("errorImageSize":"图片 \"{name}\" 超过 5 MB。")"), std::string::npos);
    EXPECT_EQ(zh->find("\\u"), std::string::npos);

    auto plain = render_feedback_page(std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("<title>Send Feedback</title>"), std::string::npos);
    EXPECT_NE(plain->find(R"({"theme":"light","title":"Send Feedback")"), std::string::npos);
    // The three bytes are the UTF-8 form of the ellipsis, spelled out so that the page is checked
    // for raw bytes.
    EXPECT_NE(plain->find("\"contentPlaceholder\":\"Describe your feedback\xE2\x80\xA6\""), std::string::npos);
    // Locale and theme fall back separately: a given zh is kept while the missing theme becomes
    // light.
    auto zh_light = render_feedback_page(FeedbackWindowLocale::Zh, std::nullopt);
    ASSERT_TRUE(zh_light);
    EXPECT_NE(zh_light->find(R"({"theme":"light","title":"发送反馈")"), std::string::npos);
}

TEST(FeedbackPage, PolicyAndNonce) {
    // The same nonce appears for scripts and for styles, and it is inserted as given, with its
    // trailing equals sign.
    EXPECT_EQ(feedback_page_csp("abc="),
              "default-src 'none'; script-src 'nonce-abc='; style-src 'nonce-abc='; img-src blob:; "
              "connect-src 'self'; base-uri 'none'; form-action 'none'");
    const auto page = with_csp_nonce(*render_feedback_page(std::nullopt, std::nullopt), "abc=");
    EXPECT_EQ(page.find(kCspNonceMark), std::string::npos);
    // The rendered page has three nonce marks in all, so a new script or style block in the
    // template changes this number.
    EXPECT_EQ(count(page, "nonce=\"abc=\""), 3u);
}

TEST(FeedbackPage, HandlerAnswersEveryPathFromItsQuery) {
    const auto zh_dark = *render_feedback_page(FeedbackWindowLocale::Zh, FeedbackWindowTheme::Dark);
    const auto en_light = *render_feedback_page(std::nullopt, std::nullopt);
    // The path plays no part, only the query does, and values that are not recognized give the
    // English light page instead of an error. The table points at the two local strings, which
    // must outlive it.
    const std::pair<const char*, const std::string*> cases[] = {
        {"/?locale=zh&theme=dark", &zh_dark},
        {"/other/path.js?locale=zh&theme=dark", &zh_dark},
        {"/", &en_light},
        {"/?", &en_light},
        {"/favicon.ico", &en_light},
        {"/?locale=ZH&theme=DARK", &en_light},
    };
    for (const auto& [target, body] : cases) {
        const auto r = feedback_page_handler(target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << target;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole pages.
        EXPECT_TRUE(r.body == *body) << target;
    }
}

}  // namespace
}  // namespace dunmora::infra::analytics
