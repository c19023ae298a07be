// The messages on "/ipc", one JSON object per WebSocket text message:
//   page -> program   {"t":"hello","secret":"..."}                    (first, unless the secret
//                                                                      came as the subprotocol)
//                     {"t":"hello","secret":"...","viewport":{"width":W,"height":H}}
//                                        (the page's viewport in physical pixels, optional)
//                     {"t":"invoke","id":N,"cmd":"...","args":{...}}
//   program -> page   {"t":"reply","id":N,"ok":true,"value":...}
//                     {"t":"reply","id":N,"ok":false,"error":"text"}
//                     {"t":"event","event":"name","payload":...}
//                     {"t":"channel","id":N,"message":...}   (on a channel an invoke argument
//                                                           named as "__CHANNEL__:N")
// A command "plugin:NAME|COMMAND" is a plugin command: the permission gate decides whether the
// calling window may run it (desktop/permissions.hpp). Any other command is the program's own,
// window "main"'s alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::bridge {

// The size of a page's viewport in physical pixels, as the page reports it.
struct PageViewport {
    long width = 0, height = 0;
    bool operator==(const PageViewport&) const = default;
};

// The largest side of a viewport taken from a page; a larger one is not read.
inline constexpr long kMaxViewportPixels = 100000;

struct HelloMessage {
    std::string secret;
    // Set when the hello carries one whose sides are integers from 1 to kMaxViewportPixels;
    // a hello with another "viewport" is still a hello, without it.
    std::optional<PageViewport> viewport;
};

struct InvokeMessage {
    json::Value id;      // an integer, sent back as it came
    std::string command;
    json::Value args;    // as sent; an empty object when the message has none
};

// A message that is not one of the above; `id` is set when an invoke can still be answered.
struct BadMessage {
    std::string reason;
    std::optional<json::Value> id;
};

using ClientMessage = std::variant<HelloMessage, InvokeMessage, BadMessage>;

ClientMessage parse_client_message(std::string_view text);

// The id of an invoke from the first bytes of its message, the rest cut off (a message too
// large to be read whole): the integer of the top-level key "id" when it is complete within
// `head`, and a "t" within `head` is "invoke". Nothing when `head` does not show one.
std::optional<json::Value> invoke_id_in_prefix(std::string_view head);

// The error of an invoke whose message was larger than the window's limit.
std::string oversized_message_error(std::size_t message_bytes, std::string_view window, std::size_t limit_bytes);

// The channel number of an argument value "__CHANNEL__:N" (N a non-negative integer below
// 2^53); nothing for any other text.
std::optional<std::uint64_t> parse_channel_ref(std::string_view ref);

// A message on channel `id`; `message_json` is JSON text and goes in as it is.
std::string channel_text(std::uint64_t id, std::string_view message_json);

// The reply to invoke `id`: the value, or the error text.
std::string reply_text(const json::Value& id, const util::Expected<json::Value>& result);

// An event; `payload_json` is JSON text and goes into the message as it is.
std::string event_text(std::string_view event, std::string_view payload_json);

}  // namespace dunmora::bridge
