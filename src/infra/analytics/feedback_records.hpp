// The feedback feature's records: the feedback window's options, one submission with its
// pictures, the service's answer, and the texts handed to the feedback page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/args.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::infra::analytics {

inline constexpr const char* kOpenFeedbackWindow = "open_feedback_window";
inline constexpr const char* kSubmitFeedback = "submit_feedback";

enum class FeedbackWindowLocale { En, Zh };
enum class FeedbackWindowTheme { Light, Dark };

// "en" / "zh", "light" / "dark"
std::string_view locale_text(FeedbackWindowLocale locale);
std::string_view theme_text(FeedbackWindowTheme theme);

struct FeedbackWindowOptions {
    std::optional<FeedbackWindowLocale> locale;  // absent: English
    std::optional<FeedbackWindowTheme> theme;    // absent: light
};

struct FeedbackImage {
    std::string name;          // the file name as the user chose it
    std::string content_type;  // "contentType": the declared media type
    std::string data;          // bare standard Base64 of the bytes
};

struct FeedbackPayload {
    std::string type;
    std::string content;
    std::optional<std::string> contact;
    std::optional<std::uint8_t> rating;
    std::optional<json::Value> context;  // any JSON value but null
    std::optional<std::vector<FeedbackImage>> images;
};

struct FeedbackResponse {
    std::int64_t id = 0;
    std::string status;
    bool operator==(const FeedbackResponse&) const = default;
};

// The records from a value: an object by its keys, or an array by position.
util::Expected<FeedbackWindowOptions> read_feedback_window_options(const json::Value& v);
util::Expected<FeedbackImage> read_feedback_image(const json::Value& v);
util::Expected<FeedbackPayload> read_feedback_payload(const json::Value& v);

// The commands' arguments. "options" may be missing or null (no options); "payload" is
// required. Failures carry the invalid-argument text naming the key and the command.
util::Expected<std::optional<FeedbackWindowOptions>> read_options_arg(const ipc::Payload& args);
util::Expected<FeedbackPayload> read_payload_arg(const ipc::Payload& args);

// The service's answer straight from its bytes: one object or two-element array, white
// space around it, nothing else after it; "id" or "status" twice is an error.
util::Expected<FeedbackResponse> read_feedback_response(std::string_view body);

// {"id":N,"status":"..."} without white space.
std::string write_feedback_response(const FeedbackResponse& response);
// The same as the command's result value.
json::Value feedback_response_value(const FeedbackResponse& response);

// The texts of the feedback page for one locale and theme.
struct FeedbackTypeLabels {
    std::string bug, suggestion, complaint, other;
};

struct FeedbackPageConfig {
    std::string theme;
    std::string title;
    std::string type_label;
    std::string rating_label;
    std::string contact_label;
    std::string contact_placeholder;
    std::string content_label;
    std::string content_placeholder;
    std::string content_hint;
    std::string images_label;
    std::string images_hint;
    std::string cancel;
    std::string submit;
    std::string submitting;
    std::string success;
    std::string remove_image;
    std::string choose_files;
    std::string error_type;
    std::string error_content;
    std::string error_content_length;
    std::string error_image_count;
    std::string error_image_size;
    std::string error_image_type;
    std::string error_submit;
    FeedbackTypeLabels types;
};

FeedbackPageConfig feedback_page_config(FeedbackWindowLocale locale, FeedbackWindowTheme theme);

// Compact JSON in field order; only '"', '\\' and control characters are escaped.
std::string write_feedback_page_config(const FeedbackPageConfig& config);

}  // namespace dunmora::infra::analytics
