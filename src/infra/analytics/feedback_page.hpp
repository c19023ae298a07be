// The feedback window's page: its address, the reading of the address's query, and the
// page rendered from the fixed template for a locale and a theme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "infra/analytics/feedback_records.hpp"
#include "util/expected.hpp"

namespace dunmora::infra::analytics {

inline constexpr const char* kFeedbackWindowLabel = "feedback-window";
inline constexpr const char* kFeedbackScheme = "tamoanalytics-feedback";
inline constexpr int kFeedbackWindowWidth = 520;
inline constexpr int kFeedbackWindowHeight = 640;
// Every .html the bridge serves carries this mark where the per-launch style and script
// nonce goes.
inline constexpr const char* kCspNonceMark = "__DUNMORA_CSP_NONCE__";

// The page's address: "tamoanalytics-feedback://localhost/?locale=en&theme=light" and so on.
std::string feedback_page_address(FeedbackWindowLocale locale, FeedbackWindowTheme theme);

// Where the bridge serves the page's address: "/tamoanalytics-feedback/" followed by the
// address's query ("/tamoanalytics-feedback/?locale=zh&theme=dark"); nothing for an address
// of another scheme.
std::optional<std::string> feedback_bridge_target(std::string_view address);
inline constexpr const char* kFeedbackBridgePrefix = "/tamoanalytics-feedback/";

// The window's title: "Send Feedback" or "发送反馈".
std::string feedback_window_title(FeedbackWindowLocale locale);

struct FeedbackQuery {
    std::optional<FeedbackWindowLocale> locale;
    std::optional<FeedbackWindowTheme> theme;
    bool operator==(const FeedbackQuery&) const = default;
};

// "locale" and "theme" of a query ("a=b&c=d", without the "?"): exact, case-sensitive, no
// percent-decoding; a later occurrence of a key replaces the earlier one, an unknown value
// makes it absent.
FeedbackQuery parse_feedback_query(std::string_view query);

// The template filled with the title and the page's texts; absent locale: English, absent
// theme: light.
util::Expected<std::string> render_feedback_page(std::optional<FeedbackWindowLocale> locale,
                                                 std::optional<FeedbackWindowTheme> theme);

struct FeedbackPageResponse {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
};

// The answer to any request of the page's scheme: built from the query of the request's
// target alone (the text after its first "?"), whatever its path; never fails.
FeedbackPageResponse feedback_page_handler(std::string_view target);

// The page with every kCspNonceMark replaced by the nonce of this response.
std::string with_csp_nonce(std::string_view body, std::string_view nonce);

// The content-security policy of one response of the page: its inline scripts and styles by
// the response's nonce only, its picture previews (blob: and data:), and the IPC WebSocket of
// the server on `port`; nothing else.
std::string feedback_page_csp(std::uint16_t port, std::string_view nonce);
// The same for the page served from elsewhere (a file in the page's own tests): the IPC socket
// of whatever origin serves it, and thumbnails from blob: addresses only.
std::string feedback_page_csp(std::string_view nonce);

// The fixed template (one "{{title}}", one "{{config}}").
std::string_view feedback_page_template();

}  // namespace dunmora::infra::analytics
