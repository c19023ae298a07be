/*
 * Takes one feedback submission from the user's values to the service's answer. The client's entry
 * point refuses when it is disabled, runs the checks and hands the payload to the dispatcher,
 * which builds the form parts, picks a boundary, joins everything into one body and posts it.
 * Pictures are decoded while the parts are built, so one bad picture ends the submission before
 * anything is sent. The boundary is chosen only once the parts are complete, because it must not
 * occur in them.
 */
#include "infra/analytics/feedback_submit.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "desktop/random.hpp"
#include "json/parse.hpp"
#include "util/utf8.hpp"

namespace dunmora::infra::analytics {

namespace {

// Compared exactly, case included. The error texts in validate_feedback spell out this list and
// the next, so a new entry has to be added there too.
constexpr std::array<std::string_view, 4> kKinds{"bug", "suggestion", "complaint", "other"};
constexpr std::array<std::string_view, 4> kImageTypes{"image/jpeg", "image/png", "image/webp", "image/gif"};

// Counts the bytes that do not continue a character (10xxxxxx in binary), so a two-byte character
// such as C3 A9 counts once.
std::size_t code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// -1 marks a byte outside the alphabet, '=' included; decode_base64_strict relies on that to
// refuse padding in the middle of the text.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A file name as a quoted header parameter: quote, CR and LF percent-encoded as browsers do.
std::string quoted_parameter(std::string_view value) {
    std::string out = "\"";
    // An unencoded quote would end the parameter early, and a line break would end the header
    // line.
    for (char c : value) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    out += '"';
    return out;
}

}  // namespace

util::Status validate_feedback(const FeedbackPayload& payload) {
    bool kind_ok = false;
    for (auto kind : kKinds) kind_ok = kind_ok || payload.type == kind;
    if (!kind_ok)
        return util::fail(fmt::format("Invalid feedback type '{}'. Allowed values: bug, suggestion, complaint, other",
                                      payload.type));
    // Characters are counted, not bytes: 5000 three-byte characters take 15000 bytes and still
    // pass. Empty content fails on the lower bound.
    const auto length = code_points(payload.content);
    if (length < 1 || length > kMaxFeedbackContent) return util::fail("Content must be between 1 and 5000 characters");
    if (payload.rating && (*payload.rating < 1 || *payload.rating > 5)) return util::fail("Rating must be between 1 and 5");
    if (payload.images) {
        if (payload.images->size() > kMaxFeedbackImages) return util::fail("Maximum 5 images allowed");
        for (const auto& image : *payload.images) {
            bool type_ok = false;
            for (auto type : kImageTypes) type_ok = type_ok || image.content_type == type;
            if (!type_ok)
                return util::fail(fmt::format(
                    "Image '{}' has unsupported type '{}'. Allowed: image/jpeg, image/png, image/webp, image/gif",
                    image.name, image.content_type));
        }
    }
    return {};
}

// Finds where the padding starts, checks the symbols and the lengths, and only then decodes.
// "TWE=" has three data symbols, 18 bits, which give the two bytes "Ma" and two spare bits.
util::Expected<std::string> decode_base64_strict(std::string_view text) {
    // Padding may only close the text: one or two '=' at its very end.
    std::size_t data = text.size();
    while (data > 0 && text.size() - data < 2 && text[data - 1] == '=') --data;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Symbols before data must be in the alphabet, those from data on must be '='. At most two
        // '=' are split off, so "T===" fails at offset 1.
        if (i < data ? base64_value(c) < 0 : c != '=') return util::fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(c), i));
    }
    // A single symbol left over after groups of four carries 6 bits, too few for a byte.
    if (data % 4 == 1) return util::fail(fmt::format("Invalid input length: {}", data));
    if (text.size() % 4 != 0 || (data % 4 == 0 && data != text.size())) return util::fail("Invalid padding");
    std::string out;
    out.reserve(data / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < data; ++i) {
        bits = (bits << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    // Spare bits must be zero, so that the same bytes have only one accepted spelling: "TWF="
    // would also give "Ma", but its spare bits are 01 and it fails with symbol 70, offset 2.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return util::fail(
            fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[data - 1])), data - 1));
    return out;
}

std::string upload_file_name(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // A UNC or device prefix ("\\server\share", "\\?\C:") names no file of its own.
    std::size_t prefix_parts = 0;
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) prefix_parts = 2;
    while (i < name.size()) {
        while (i < name.size() && is_separator(name[i])) ++i;
        const auto start = i;
        while (i < name.size() && !is_separator(name[i])) ++i;
        if (i > start) parts.push_back(name.substr(start, i - start));
    }
    // With fewer than two components the prefix takes them all, which keeps the iterator below in
    // range. "\\server\share\a.png" skips two and yields "a.png"; "\\server\share" yields "image".
    std::size_t first = std::min(prefix_parts, parts.size());
    if (first < parts.size() && prefix_parts == 2 && (parts[0] == "?" || parts[0] == ".")) {
        // "\\?\C:\x" and "\\.\C:\x": the device part and the drive.
        first = 1;
        if (first < parts.size() && parts[first].size() == 2 && parts[first][1] == ':') ++first;
    }
    std::vector<std::string_view> rest(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end());
    // A drive ("C:", "C:name") at the start.
    if (prefix_parts == 0 && !rest.empty() && rest[0].size() >= 2 && rest[0][1] == ':' &&
        std::isalpha(static_cast<unsigned char>(rest[0][0]))) {
        // "C:a.png" becomes "a.png". A bare "C:" leaves an empty component, which must go or the
        // upload name would be empty.
        rest[0].remove_prefix(2);
        if (rest[0].empty()) rest.erase(rest.begin());
    }
    while (!rest.empty() && rest.back() == ".") rest.pop_back();
    if (rest.empty() || rest.back() == "..") return "image";
    return std::string(rest.back());
}

util::Expected<DecodedImage> detect_image_type(const FeedbackImage& image) {
    auto bytes = decode_base64_strict(image.data);
    if (!bytes) return util::fail(fmt::format("Failed to decode image '{}': {}", image.name, bytes.error()));
    if (bytes->size() > kMaxFeedbackImageBytes)
        return util::fail(fmt::format("Image '{}' exceeds the maximum size of 5 MB", image.name));
    // b looks into bytes, so the signature tests must come before the bytes are moved into the
    // result. Each test checks the length first, as substr throws when its start lies past the
    // end. Bytes that match no signature are not an error: the declared type is kept.
    const std::string_view b = *bytes;
    DecodedImage decoded;
    if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xD8")
        decoded.mime_type = "image/jpeg";
    else if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
        decoded.mime_type = "image/png";
    else if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        decoded.mime_type = "image/gif";
    else if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
        decoded.mime_type = "image/webp";
    else
        decoded.mime_type = image.content_type;
    decoded.file_name = upload_file_name(image.name);
    decoded.bytes = std::move(bytes).value();
    return decoded;
}

json::Value feedback_context(const std::optional<json::Value>& context, const SystemProps& props,
                             std::string_view app_version) {
    // Starting from the system's facts lets them win: a caller's entry is added only under a key
    // not yet taken. A context that is not an object, such as an array, adds nothing.
    json::Value object = system_props_object(props, app_version);
    if (context && context->is_object())
        for (const auto& [key, value] : context->items())
            if (!object.contains(key)) object[key] = value;
    return object;
}

// The loop ends only when a text fits, so candidate has to give different texts on later calls.
// Empty ones are skipped because, with no parts to clash with, one would be accepted.
std::string choose_boundary(const std::vector<FormPart>& parts, const std::function<std::string()>& candidate) {
    for (;;) {
        std::string boundary = candidate();
        if (boundary.empty()) continue;
        bool clash = false;
        for (const auto& part : parts) {
            clash = part.body.find(boundary) != std::string::npos || part.name.find(boundary) != std::string::npos ||
                    (part.file_name && part.file_name->find(boundary) != std::string::npos);
            if (clash) break;
        }
        if (!clash) return boundary;
    }
}

std::string random_boundary() {
    auto hex = desktop::random_hex(16);
    if (hex) return "dunmora-form-" + *hex;
    // Without the system's source the boundary need not be secret, only absent from the parts.
    static std::atomic<unsigned> counter{0};
    // The counter keeps two calls within one clock tick apart, so a retry by choose_boundary gets
    // a new text; being atomic, it does so across threads too.
    return fmt::format("dunmora-form-{:016x}-{}", static_cast<unsigned long long>(
                                                      std::chrono::steady_clock::now().time_since_epoch().count()),
                       counter++);
}

std::string multipart_body(const std::vector<FormPart>& parts, std::string_view boundary) {
    // An estimate that spares regrowing the string while large pictures are appended. The 160
    // bytes per part stand for the fixed header text, file name and media type; longer ones only
    // cost a reallocation.
    std::size_t size = boundary.size() + 8;
    for (const auto& p : parts) size += p.body.size() + p.name.size() + boundary.size() + 160;
    std::string out;
    out.reserve(size);
    for (const auto& p : parts) {
        out += "--";
        out += boundary;
        out += "\r\nContent-Disposition: form-data; name=";
        out += quoted_parameter(p.name);
        if (p.file_name) {
            out += "; filename=";
            out += quoted_parameter(*p.file_name);
        }
        out += "\r\n";
        if (p.content_type) {
            out += "Content-Type: ";
            out += *p.content_type;
            out += "\r\n";
        }
        // The empty line ends the part's headers. The line break after the body belongs to the
        // next delimiter, not to the data, so a picture's bytes arrive unchanged.
        out += "\r\n";
        out += p.body;
        out += "\r\n";
    }
    out += "--";
    out += boundary;
    out += "--\r\n";
    return out;
}

util::Expected<std::vector<FormPart>> feedback_form(const FeedbackPayload& payload, const SystemProps& props,
                                                    std::string_view app_version) {
    std::vector<FormPart> parts;
    parts.push_back({"type", std::nullopt, std::nullopt, payload.type});
    parts.push_back({"content", std::nullopt, std::nullopt, payload.content});
    if (payload.contact) parts.push_back({"contact", std::nullopt, std::nullopt, *payload.contact});
    if (payload.rating) parts.push_back({"rating", std::nullopt, std::nullopt, std::to_string(*payload.rating)});
    parts.push_back(
        {"context", std::nullopt, std::nullopt, json::to_compact_text(feedback_context(payload.context, props, app_version))});
    if (payload.images) {
        for (const auto& image : *payload.images) {
            auto decoded = detect_image_type(image);
            if (!decoded) return decoded.take_error();
            parts.push_back({"images", std::move(decoded->file_name), std::move(decoded->mime_type),
                             std::move(decoded->bytes)});
        }
    }
    return parts;
}

std::string body_text(std::string_view body, std::string_view content_type) {
    std::string charset;
    const std::string type = lower_ascii(content_type);
    if (auto at = type.find("charset="); at != std::string::npos) {
        auto value = std::string_view(type).substr(at + 8);
        if (!value.empty() && value[0] == '"') value.remove_prefix(1);
        const auto end = value.find_first_of("\"; \t");
        charset = std::string(value.substr(0, end));
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii") {
        std::string out;
        // Each byte's value is taken as its code point, so E9 becomes U+00E9. Any other charset
        // name, or none, is read as UTF-8 below.
        for (unsigned char c : body) util::append_code_point(out, c);
        return out;
    }
    return util::utf8_lossy(body);
}

util::Expected<FeedbackResponse> Dispatcher::submit_feedback(FeedbackPayload payload, const SystemProps& props,
                                                             std::string_view app_version) const {
    auto parts = feedback_form(payload, props, app_version);
    if (!parts) return parts.take_error();
    payload.images.reset();  // the decoded bytes are in the form now
    const std::string boundary = choose_boundary(*parts, random_boundary);
    http::Request request;
    request.method = "POST";
    request.url = feedback_url_;
    // A configured Content-Type, in whatever case, would conflict with the multipart one, which
    // must name the boundary used in the body.
    for (const auto& h : headers_)
        if (lower_ascii(h.name) != "content-type") request.headers.push_back(h);
    request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    request.body = multipart_body(*parts, boundary);
    // The body now holds a copy of the parts, so they are released before the wait for the
    // service; otherwise each picture would stay in memory twice.
    parts->clear();
    request.limits.total = request_limit_;
    auto response = transport_->send(request, nullptr);
    if (!response) return util::fail("Failed to submit feedback: " + response.error());
    if (response->status >= 200 && response->status <= 299) {
        // A response can arrive without a readable body. Under a success status that is an error,
        // since the answer is lost; under another status the message below says "Unknown error" in
        // its place.
        if (!response->body) return util::fail("Failed to parse feedback response: " + response->body.error());
        auto read = read_feedback_response(*response->body);
        if (!read) return util::fail("Failed to parse feedback response: error decoding response body");
        return read;
    }
    const std::string text = response->body ? body_text(*response->body, response->content_type) : "Unknown error";
    return util::fail("Feedback submission failed (" + status_text(response->status) + "): " + text);
}

// The checks run before the payload is moved on, so an invalid submission costs no decoding and no
// request.
util::Expected<FeedbackResponse> TamoanalyticsClient::submit_feedback(FeedbackPayload payload) const {
    if (!enabled_) return util::fail("Tamoanalytics client is disabled");
    if (auto valid = validate_feedback(payload); !valid) return valid.take_error();
    return dispatcher_->submit_feedback(std::move(payload), props_, app_version_);
}

}  // namespace dunmora::infra::analytics
