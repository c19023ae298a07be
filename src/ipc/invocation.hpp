// One IPC call from a web window, as the bridge hands it to the command handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ipc/args.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::ipc {

// The reply channel: called exactly once, with the success value or the error text.
using Reply = std::function<void(util::Expected<json::Value>)>;

struct Invocation {
    std::string command;
    Payload args;
    Reply reply;
    // Label of the calling window ("main", "feedback-window"); empty for callers that are
    // not windows, which leave it out.
    std::string window{};
    // Sends one message on the channel an argument named ("__CHANNEL__:N") to the connection
    // that made the call; false when the ref is not a channel or the connection is gone. None
    // for callers without a connection, which leave it out.
    std::function<bool(std::string_view channel_ref, std::string message_json)> send_channel{};
};

// The command handler: false (and the invocation untouched, no reply) when the command is
// not one of its own; the caller then answers with not_found_text.
using Dispatch = std::function<bool(Invocation&)>;

inline std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }

// The answer to a command whose work the program's end kept from running.
inline constexpr const char* kShuttingDownText = "the program is shutting down";

// The answer to a command whose work threw: the command and the exception's text.
inline std::string failed_text(std::string_view command, std::string_view text) {
    return "command " + std::string(command) + " failed: " + std::string(text);
}

}  // namespace dunmora::ipc
