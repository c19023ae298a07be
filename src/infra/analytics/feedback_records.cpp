/*
 * Converts the feedback records between JSON and C++ and supplies the page's texts. Incoming
 * values go through one static RecordSpec per record, which ties each JSON key to a member and its
 * reader; the two argument readers first find their value in the command's arguments and wrap
 * failures with the argument's and command's names. The service's answer is parsed from text with
 * an extra check for repeated fields. For the page, feedback_page_config picks the texts by locale
 * and write_feedback_page_config turns them into one JSON object.
 */
#include "infra/analytics/feedback_records.hpp"

#include <array>
#include <limits>
#include <set>

#include "json/emit.hpp"
#include "json/errors.hpp"
#include "json/parse.hpp"
#include "json/read.hpp"

namespace dunmora::infra::analytics {

namespace {

// The position of a name is the numeric value of its enumerator, since locale_text and theme_text
// index these arrays by a cast. A new enumerator needs its name at the same position, or the index
// runs past the end.
constexpr std::array<std::string_view, 2> kLocaleNames{"en", "zh"};
constexpr std::array<std::string_view, 2> kThemeNames{"light", "dark"};

util::Expected<FeedbackWindowLocale> read_locale(const json::Value& v) {
    return json::read_unit_enum<FeedbackWindowLocale>(v, kLocaleNames);
}

util::Expected<FeedbackWindowTheme> read_theme(const json::Value& v) {
    return json::read_unit_enum<FeedbackWindowTheme>(v, kThemeNames);
}

// Accepts whatever JSON is there; used for the feedback's context, which has no fixed shape.
util::Expected<json::Value> read_any(const json::Value& v) { return v; }

// Unsigned values are tested first so that the cast cannot wrap: 9223372036854775807 passes, while
// 9223372036854775808 is an invalid value rather than a negative id. Anything that is not an
// integer is an invalid type.
util::Expected<std::int64_t> read_i64(const json::Value& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return json::invalid_value(v, "i64");
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return json::invalid_type(v, "i64");
}

// Built on the first call and shared from then on; the language guarantees that a static local is
// initialised once even when several threads arrive together. The other specs work the same way.
const json::RecordSpec<FeedbackWindowOptions>& options_spec() {
    static const json::RecordSpec<FeedbackWindowOptions> spec(
        "FeedbackWindowOptions", {
                                     json::optional("locale", &FeedbackWindowOptions::locale, read_locale),
                                     json::optional("theme", &FeedbackWindowOptions::theme, read_theme),
                                 });
    return spec;
}

const json::RecordSpec<FeedbackImage>& image_spec() {
    static const json::RecordSpec<FeedbackImage> spec(
        "FeedbackImage", {
                             json::required("name", &FeedbackImage::name, json::read_string),
                             json::required("contentType", &FeedbackImage::content_type, json::read_string),
                             json::required("data", &FeedbackImage::data, json::read_string),
                         });
    return spec;
}

// Settles the shape only: which keys must be there and what type each has. Every element of images
// is read by read_feedback_image and so follows image_spec.
const json::RecordSpec<FeedbackPayload>& payload_spec() {
    static const json::RecordSpec<FeedbackPayload> spec(
        "FeedbackPayload",
        {
            json::required("type", &FeedbackPayload::type, json::read_string),
            json::required("content", &FeedbackPayload::content, json::read_string),
            json::optional("contact", &FeedbackPayload::contact, json::read_string),
            json::optional("rating", &FeedbackPayload::rating, json::read_u8),
            json::optional("context", &FeedbackPayload::context, read_any),
            json::optional("images", &FeedbackPayload::images,
                           json::read_list<FeedbackImage, read_feedback_image>),
        });
    return spec;
}

const json::RecordSpec<FeedbackResponse>& response_spec() {
    static const json::RecordSpec<FeedbackResponse> spec(
        "FeedbackResponse", {
                                json::required("id", &FeedbackResponse::id, read_i64),
                                json::required("status", &FeedbackResponse::status, json::read_string),
                            });
    return spec;
}

}  // namespace

std::string_view locale_text(FeedbackWindowLocale locale) { return kLocaleNames[static_cast<std::size_t>(locale)]; }
std::string_view theme_text(FeedbackWindowTheme theme) { return kThemeNames[static_cast<std::size_t>(theme)]; }

util::Expected<FeedbackWindowOptions> read_feedback_window_options(const json::Value& v) {
    return options_spec().read(v);
}

util::Expected<FeedbackImage> read_feedback_image(const json::Value& v) { return image_spec().read(v); }

util::Expected<FeedbackPayload> read_feedback_payload(const json::Value& v) { return payload_spec().read(v); }

// Options may be left out in two ways, by a missing key or by null, and both give an empty
// optional inside a successful result. An error is thus kept for options that are present but
// unreadable, or arguments in which find_arg fails.
util::Expected<std::optional<FeedbackWindowOptions>> read_options_arg(const ipc::Payload& args) {
    static constexpr const char* kKey = "options";
    const auto* object = std::get_if<json::Value>(&args);
    // Answered before find_arg is asked, so that a missing key counts as no options. Arguments
    // that are not a JSON object go on to find_arg.
    if (object && object->is_object() && !object->contains(kKey)) return std::optional<FeedbackWindowOptions>{};
    auto found = ipc::find_arg(kOpenFeedbackWindow, args, kKey);
    if (!found) return util::fail(ipc::invalid_args(kKey, kOpenFeedbackWindow, found.error()));
    if ((*found)->is_null()) return std::optional<FeedbackWindowOptions>{};
    auto options = read_feedback_window_options(**found);
    if (!options) return util::fail(ipc::invalid_args(kKey, kOpenFeedbackWindow, options.error()));
    return std::optional<FeedbackWindowOptions>{std::move(options).value()};
}

// Unlike the options, the payload has no shortcut for a missing key or for null: whatever find_arg
// returns has to pass the record's spec.
util::Expected<FeedbackPayload> read_payload_arg(const ipc::Payload& args) {
    static constexpr const char* kKey = "payload";
    auto found = ipc::find_arg(kSubmitFeedback, args, kKey);
    if (!found) return util::fail(ipc::invalid_args(kKey, kSubmitFeedback, found.error()));
    auto payload = read_feedback_payload(**found);
    if (!payload) return util::fail(ipc::invalid_args(kKey, kSubmitFeedback, payload.error()));
    return payload;
}

util::Expected<FeedbackResponse> read_feedback_response(std::string_view body) {
    // The tree keeps the last of repeated keys; the parser names every key of the top-level
    // object and so shows the repeat of a field.
    std::set<std::string> seen;
    // Holds the first repeated field only. For {"id":1,"id":2,"status":"x"} the first "id" enters
    // seen, the second fails to insert and is stored here, and the answer is refused with
    // "duplicate field `id`". Repeats of other keys are ignored.
    std::string duplicate;
    auto value = json::parse(body, [&](const std::string& key) {
        if (duplicate.empty() && (key == "id" || key == "status") && !seen.insert(key).second) duplicate = key;
    });
    // A parse error comes before a repeat: a body that breaks off after a second "id" reports the
    // broken JSON.
    if (!value) return value.take_error();
    // An array body skips the repeat check and goes to the spec as it is.
    if (!value->is_array() && !duplicate.empty()) return util::fail("duplicate field `" + duplicate + "`");
    return response_spec().read(*value);
}

// Written by hand to fix the order, id before status. Only the status can hold characters that
// need escaping, and its quotes have to come from append_json_string, as none are added here.
std::string write_feedback_response(const FeedbackResponse& response) {
    std::string out = "{\"id\":";
    out += std::to_string(response.id);
    out += ",\"status\":";
    json::append_json_string(out, response.status);
    out += '}';
    return out;
}

// The same two fields as a tree, which is what the reply of the submit command carries.
json::Value feedback_response_value(const FeedbackResponse& response) {
    json::Value v = json::Value::object();
    v["id"] = response.id;
    v["status"] = response.status;
    return v;
}

// Each text is assigned in both branches except the contact placeholder, which the locales share.
// A new text needs a line in each branch and one in write_feedback_page_config, or it stays empty
// or never reaches the page. The limits named in the texts are wording only; changing them here
// changes no check.
FeedbackPageConfig feedback_page_config(FeedbackWindowLocale locale, FeedbackWindowTheme theme) {
    FeedbackPageConfig c;
    c.theme = std::string(theme_text(theme));
    c.contact_placeholder = "me@example.com";
    if (locale == FeedbackWindowLocale::Zh) {
        // feedback_window_title holds the same two titles for the window itself, so a change here
        // belongs there too.
        c.title = "发送反馈";
        c.type_label = "类型";
        c.rating_label = "评分";
        c.contact_label = "联系方式（可选）";
        c.content_label = "内容";
        c.content_placeholder = "请描述您的反馈…";
        c.content_hint = "最多 5,000 个字符。";
        c.images_label = "截图（可选）";
        c.images_hint = "最多 5 张图片，每张 5 MB（JPEG、PNG、WebP、GIF）。";
        c.cancel = "取消";
        c.submit = "提交";
        c.submitting = "提交中…";
        c.success = "感谢您的反馈！";
        c.remove_image = "删除图片";
        c.choose_files = "选择文件";
        c.error_type = "请选择反馈类型。";
        c.error_content = "请输入反馈内容。";
        c.error_content_length = "内容不能超过 5,000 个字符。";
        c.error_image_count = "最多选择 5 张图片。";
        // {name} here and {message} below are left in the text as they stand. Their single braces
        // keep them clear of the page template's double-brace marks. Both languages must use the
        // same placeholders.
        c.error_image_size = "图片 \"{name}\" 超过 5 MB。";
        c.error_image_type = "已跳过非图片文件：{name}";
        c.error_submit = "提交失败：{message}";
        // Filled by position, so the order must follow the members of types: bug, suggestion,
        // complaint, other.
        c.types = {"Bug", "建议", "投诉", "其他"};
    } else {
        c.title = "Send Feedback";
        c.type_label = "Type";
        c.rating_label = "Rating";
        c.contact_label = "Contact (optional)";
        c.content_label = "Content";
        c.content_placeholder = "Describe your feedback…";
        c.content_hint = "Up to 5,000 characters.";
        c.images_label = "Screenshots (optional)";
        c.images_hint = "Up to 5 images, 5 MB each (JPEG, PNG, WebP, GIF).";
        c.cancel = "Cancel";
        c.submit = "Submit";
        c.submitting = "Submitting…";
        c.success = "Thank you! Your feedback has been submitted.";
        c.remove_image = "Remove image";
        c.choose_files = "Choose Files";
        c.error_type = "Please select a feedback type.";
        c.error_content = "Please enter feedback content.";
        c.error_content_length = "Content must not exceed 5,000 characters.";
        c.error_image_count = "Please select at most 5 images.";
        c.error_image_size = "Image \"{name}\" exceeds 5 MB.";
        c.error_image_type = "Skipped non-image files: {name}";
        c.error_submit = "Failed to submit: {message}";
        c.types = {"Bug", "Suggestion", "Complaint", "Other"};
    }
    return c;
}

// Writes every field, also an empty one, in a fixed order. The keys are the same for all locales
// and only the values change.
std::string write_feedback_page_config(const FeedbackPageConfig& c) {
    std::string out;
    // A starting size only; the texts are longer and the string grows as needed.
    out.reserve(128);
    json::TextEmitter e(out);
    // The emitter takes a key and its value as two calls, and this helper keeps them paired.
    auto field = [&](std::string_view key, const std::string& value) {
        e.key(key);
        e.string(value);
    };
    e.begin_object();
    field("theme", c.theme);
    field("title", c.title);
    field("typeLabel", c.type_label);
    field("ratingLabel", c.rating_label);
    field("contactLabel", c.contact_label);
    field("contactPlaceholder", c.contact_placeholder);
    field("contentLabel", c.content_label);
    field("contentPlaceholder", c.content_placeholder);
    field("contentHint", c.content_hint);
    field("imagesLabel", c.images_label);
    field("imagesHint", c.images_hint);
    field("cancel", c.cancel);
    field("submit", c.submit);
    field("submitting", c.submitting);
    field("success", c.success);
    field("removeImage", c.remove_image);
    field("chooseFiles", c.choose_files);
    field("errorType", c.error_type);
    field("errorContent", c.error_content);
    field("errorContentLength", c.error_content_length);
    field("errorImageCount", c.error_image_count);
    field("errorImageSize", c.error_image_size);
    field("errorImageType", c.error_image_type);
    field("errorSubmit", c.error_submit);
    // A nested object with fixed keys and translated labels: the Chinese page gets "suggestion"
    // with "建议", so a type can be told by its key whatever the language.
    e.key("types");
    e.begin_object();
    field("bug", c.types.bug);
    field("suggestion", c.types.suggestion);
    field("complaint", c.types.complaint);
    field("other", c.types.other);
    e.end_object();
    e.end_object();
    return out;
}

}  // namespace dunmora::infra::analytics
