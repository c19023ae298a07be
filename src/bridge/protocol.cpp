#include "bridge/protocol.hpp"

#include "json/emit.hpp"
#include "json/parse.hpp"
#include "util/utf8.hpp"

namespace dunmora::bridge {
namespace {

std::string dump(const json::Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// A WebSocket text message must be UTF-8: a browser drops the connection otherwise.
std::string as_utf8(std::string text) { return util::is_valid_utf8(text) ? std::move(text) : util::utf8_lossy(text); }

}  // namespace

ClientMessage parse_client_message(std::string_view text) {
    auto parsed = json::parse(text);
    // The parser's text may quote the message, which may hold the secret: not passed on.
    if (!parsed) return BadMessage{"not JSON", std::nullopt};
    const auto& v = *parsed;
    if (!v.is_object()) return BadMessage{"not a JSON object", std::nullopt};
    auto t = v.find("t");
    if (t == v.end() || !t->is_string()) return BadMessage{"no message type", std::nullopt};
    const auto& type = t->get_ref<const std::string&>();
    if (type == "hello") {
        auto secret = v.find("secret");
        if (secret == v.end() || !secret->is_string()) return BadMessage{"hello without a secret", std::nullopt};
        return HelloMessage{secret->get<std::string>()};
    }
    if (type != "invoke") return BadMessage{"unknown message type", std::nullopt};
    auto id = v.find("id");
    if (id == v.end() || !id->is_number_integer()) return BadMessage{"invoke without an integer id", std::nullopt};
    auto cmd = v.find("cmd");
    if (cmd == v.end() || !cmd->is_string()) return BadMessage{"invoke without a command name", *id};
    auto args = v.find("args");
    return InvokeMessage{*id, cmd->get<std::string>(), args == v.end() ? json::Value::object() : *args};
}

std::string reply_text(const json::Value& id, const util::Expected<json::Value>& result) {
    std::string out = "{\"t\":\"reply\",\"id\":" + dump(id);
    if (result) {
        out += ",\"ok\":true,\"value\":" + dump(*result);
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
    if (ref.empty() || ref.size() > 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : ref) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n >= (std::uint64_t{1} << 53)) return std::nullopt;
    return n;
}

std::string channel_text(std::uint64_t id, std::string_view message_json) {
    std::string out = "{\"t\":\"channel\",\"id\":" + std::to_string(id) + ",\"message\":";
    out += message_json.empty() ? std::string_view("null") : message_json;
    out += '}';
    return as_utf8(std::move(out));
}

std::string event_text(std::string_view event, std::string_view payload_json) {
    std::string out = "{\"t\":\"event\",\"event\":";
    json::append_json_string(out, event);
    out += ",\"payload\":";
    out += payload_json.empty() ? std::string_view("null") : payload_json;
    out += '}';
    return as_utf8(std::move(out));
}

}  // namespace dunmora::bridge
