/*
 * Turns the text of incoming WebSocket messages into typed values and builds the JSON text of
 * those that go out. A message read whole goes through parse_client_message; where its text is not
 * JSON, or a caller holds just the first bytes of a message, invoke_id_in_prefix walks the text
 * with a cursor to find the number an error reply needs. The outgoing builders write the envelope
 * by hand around a payload that is already JSON text, and pass the result through as_utf8 last.
 * The functions share no state, so their calls need no order.
 */
#include "bridge/protocol.hpp"

#include <fmt/format.h>

#include "json/emit.hpp"
#include "json/parse.hpp"
#include "util/utf8.hpp"

namespace dunmora::bridge {
namespace {

// Compact output on one line; a byte that is not valid UTF-8 becomes the replacement character
// instead of making the library throw.
std::string dump(const json::Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// A WebSocket text message must be UTF-8: a browser drops the connection otherwise.
std::string as_utf8(std::string text) { return util::is_valid_utf8(text) ? std::move(text) : util::utf8_lossy(text); }

// A cursor over JSON text that may be cut off anywhere: a token is taken only when the text
// holds it whole.
class CutText {
public:
    explicit CutText(std::string_view text) : text_(text) {}

    // The next character after white space; '\0' at the end of the text.
    char peek() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool take(char c) {
        // peek gives '\0' at the end of the text, so without the second test a '\0' asked for
        // there would count as taken and move at_ past the end.
        if (peek() != c || c == '\0') return false;
        ++at_;
        return true;
    }
    // A string with its quotes.
    std::optional<std::string_view> string_token() {
        if (peek() != '"') return std::nullopt;
        for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
            // The character after a backslash is stepped over unseen, so in "a\"b" the inner quote
            // does not end the token. When the text is cut, at_ stays on the opening quote.
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == '"') {
                const auto token = text_.substr(at_, i + 1 - at_);
                at_ = i + 1;
                return token;
            }
        }
        return std::nullopt;
    }
    // A number or a literal; whole only when something follows it.
    std::optional<std::string_view> scalar_token() {
        const char first = peek();
        if (first == '\0' || first == '"' || first == '{' || first == '[') return std::nullopt;
        std::size_t end = at_;
        while (end < text_.size() && !ends_scalar(text_[end])) ++end;
        // A number that runs up to the end may have lost digits: a text cut after "id":12 could
        // have been 123. With a comma or a brace behind it, 12 is whole.
        if (end == text_.size() || end == at_) return std::nullopt;
        const auto token = text_.substr(at_, end - at_);
        at_ = end;
        return token;
    }
    // Any one value, its contents unchecked.
    bool skip_value() {
        const char first = peek();
        if (first == '"') return string_token().has_value();
        if (first != '{' && first != '[') return scalar_token().has_value();
        // Braces and brackets share one count, and strings are skipped whole, so in {"a":[1,"}"]}
        // the depth goes 1, 2, 1, 0. The first character is an opening one, so the count is at
        // least 1 before it is lowered.
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                if (!string_token()) return false;
                continue;
            }
            ++at_;
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool ends_scalar(char c) { return is_space(c) || c == ',' || c == '}' || c == ']'; }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<long> viewport_side(const json::Value& viewport, const char* name) {
    auto side = viewport.find(name);
    if (side == viewport.end() || !side->is_number_integer()) return std::nullopt;
    const auto n = side->get<long long>();
    // The range is checked before the cast, since long may be narrower than long long. An unsigned
    // number too large for long long has turned negative by now and fails n < 1.
    if (n < 1 || n > kMaxViewportPixels) return std::nullopt;
    return static_cast<long>(n);
}

std::optional<PageViewport> hello_viewport(const json::Value& hello) {
    auto viewport = hello.find("viewport");
    if (viewport == hello.end() || !viewport->is_object()) return std::nullopt;
    const auto width = viewport_side(*viewport, "width"), height = viewport_side(*viewport, "height");
    if (!width || !height) return std::nullopt;
    return PageViewport{*width, *height};
}

}  // namespace

// A break means the text ends or stops making sense here, and an id found so far still counts;
// returning nothing at once means that what was read rules out an invoke with an integer id.
// {"id":7,"args":{"a":"lo gives 7 because args is cut, while {"id":7,"t":"hello" gives nothing.
std::optional<json::Value> invoke_id_in_prefix(std::string_view head) {
    CutText text(head);
    if (!text.take('{')) return std::nullopt;
    std::optional<json::Value> id;
    for (bool first = true;; first = false) {
        if (text.take('}')) break;
        if (!first && !text.take(',')) break;
        const auto key_token = text.string_token();
        if (!key_token || !text.take(':')) break;
        // The key is decoded by the parser, so one written with escapes still matches "t" or "id".
        const auto key = json::parse(*key_token);
        if (!key || !key->is_string()) return std::nullopt;
        const auto& name = key->get_ref<const std::string&>();
        if (name == "t") {
            const char next = text.peek();
            if (next == '\0') break;
            if (next != '"') return std::nullopt;
            const auto token = text.string_token();
            if (!token) break;
            const auto type = json::parse(*token);
            if (!type || *type != "invoke") return std::nullopt;
        } else if (name == "id") {
            const char next = text.peek();
            if (next == '\0') break;
            if (next == '"' || next == '{' || next == '[') return std::nullopt;
            const auto token = text.scalar_token();
            if (!token) break;
            auto value = json::parse(*token);
            if (!value || !value->is_number_integer()) return std::nullopt;
            id = std::move(*value);
        } else if (!text.skip_value()) {
            break;
        }
    }
    return id;
}

std::string oversized_message_error(std::size_t message_bytes, std::string_view window, std::size_t limit_bytes) {
    return fmt::format("message of {} bytes is larger than the limit of window {} ({} bytes)", message_bytes, window,
                       limit_bytes);
}

ClientMessage parse_client_message(std::string_view text) {
    auto parsed = json::parse(text);
    // The parser's text may quote the message, which may hold the secret: not passed on. An
    // invoke whose id its text shows is still answered.
    if (!parsed) return BadMessage{"not JSON", invoke_id_in_prefix(text)};
    const auto& v = *parsed;
    if (!v.is_object()) return BadMessage{"not a JSON object", std::nullopt};
    auto t = v.find("t");
    if (t == v.end() || !t->is_string()) return BadMessage{"no message type", std::nullopt};
    const auto& type = t->get_ref<const std::string&>();
    if (type == "hello") {
        auto secret = v.find("secret");
        if (secret == v.end() || !secret->is_string()) return BadMessage{"hello without a secret", std::nullopt};
        return HelloMessage{secret->get<std::string>(), hello_viewport(v)};
    }
    if (type != "invoke") return BadMessage{"unknown message type", std::nullopt};
    auto id = v.find("id");
    if (id == v.end() || !id->is_number_integer()) return BadMessage{"invoke without an integer id", std::nullopt};
    // From here on the id is known to be an integer, so a failure carries it and the caller can
    // answer the invoke.
    auto cmd = v.find("cmd");
    if (cmd == v.end() || !cmd->is_string()) return BadMessage{"invoke without a command name", *id};
    auto args = v.find("args");
    return InvokeMessage{*id, cmd->get<std::string>(), args == v.end() ? json::Value::object() : *args};
}

std::string reply_text(const json::Value& id, const util::Expected<json::Value>& result) {
    std::string out = "{\"t\":\"reply\",\"id\":" + dump(id);
    if (result) {
        out += ",\"ok\":true,\"value\":";
        // A value that comes with its own written text is inserted as that text; dump is for the
        // others.
        if (const auto text = json::written_text(*result)) out += *text;
        else out += dump(*result);
    } else {
        out += ",\"ok\":false,\"error\":";
        json::append_json_string(out, result.error());
    }
    out += '}';
    return as_utf8(std::move(out));
}

std::optional<std::uint64_t> parse_channel_ref(std::string_view ref) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!ref.starts_with(prefix)) return std::nullopt;
    ref.remove_prefix(prefix.size());
    // 2^53 has 16 digits. Sixteen nines are far below 2^64, so the sum below cannot overflow;
    // leading zeros count towards the length.
    if (ref.empty() || ref.size() > 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : ref) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Up to this bound a JavaScript number holds each integer exactly. "__CHANNEL__:42" gives 4,
    // then 42.
    if (n >= (std::uint64_t{1} << 53)) return std::nullopt;
    return n;
}

std::string channel_text(std::uint64_t id, std::string_view message_json) {
    std::string out = "{\"t\":\"channel\",\"id\":" + std::to_string(id) + ",\"message\":";
    // Empty text would leave nothing after the colon and break the JSON, so null stands in for it.
    out += message_json.empty() ? std::string_view("null") : message_json;
    out += '}';
    return as_utf8(std::move(out));
}

std::string event_text(std::string_view event, std::string_view payload_json) {
    std::string out = "{\"t\":\"event\",\"event\":";
    // The name goes in as a JSON string, while the payload below is inserted unchecked and must be
    // valid JSON already.
    json::append_json_string(out, event);
    out += ",\"payload\":";
    out += payload_json.empty() ? std::string_view("null") : payload_json;
    out += '}';
    return as_utf8(std::move(out));
}

}  // namespace dunmora::bridge
