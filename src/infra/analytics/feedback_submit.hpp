// Sending feedback: the checks of a submission, the pictures decoded and recognised by
// their bytes, the context sent with it, and the multipart form posted to the service.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/analytics/client.hpp"
#include "infra/analytics/feedback_records.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::infra::analytics {

inline constexpr std::size_t kMaxFeedbackContent = 5000;        // code points
inline constexpr std::size_t kMaxFeedbackImages = 5;
inline constexpr std::size_t kMaxFeedbackImageBytes = 5242880;  // decoded, 5 MiB
// The largest IPC message the feedback window must be able to send: five pictures of the
// largest size in Base64 (5 x 6,990,508 bytes) with room for the texts and the envelope.
// The page refuses a larger submission itself, before sending.
inline constexpr std::size_t kFeedbackMessageLimit = 40 * 1024 * 1024;

// The first failed check: kind, content length, rating, number of pictures, their types.
util::Status validate_feedback(const FeedbackPayload& payload);

// Standard Base64 with the padding required and no other bytes; the description of the
// first fault otherwise.
util::Expected<std::string> decode_base64_strict(std::string_view text);

struct DecodedImage {
    std::string bytes;
    std::string mime_type;
    std::string file_name;
};

// The bytes, the type their signature shows (else the declared one) and the upload name.
util::Expected<DecodedImage> detect_image_type(const FeedbackImage& image);

// The last component of a Windows path ('\' and '/' separate), "image" when there is none.
std::string upload_file_name(std::string_view name);

// The system's facts with the caller's object entries that do not clash with them.
json::Value feedback_context(const std::optional<json::Value>& context, const SystemProps& props,
                             std::string_view app_version);

struct FormPart {
    std::string name;
    std::optional<std::string> file_name;     // file parts only
    std::optional<std::string> content_type;  // file parts only
    std::string body;
};

// A boundary from `candidate` that none of the parts holds (candidates are drawn until
// one fits).
std::string choose_boundary(const std::vector<FormPart>& parts, const std::function<std::string()>& candidate);
// "dunmora-form-" and 32 random hexadecimal digits.
std::string random_boundary();

// multipart/form-data (RFC 7578) with the boundary.
std::string multipart_body(const std::vector<FormPart>& parts, std::string_view boundary);

// The form of one submission: the text parts, then one "images" part per picture; stops at
// the first picture that cannot be decoded.
util::Expected<std::vector<FormPart>> feedback_form(const FeedbackPayload& payload, const SystemProps& props,
                                                    std::string_view app_version);

// A body's text in the character set its Content-Type names (UTF-8 when none).
std::string body_text(std::string_view body, std::string_view content_type);

}  // namespace dunmora::infra::analytics
