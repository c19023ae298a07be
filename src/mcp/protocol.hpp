// JSON-RPC 2.0 messages of the Model Context Protocol, for one session's handler.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/tools.hpp"

namespace dunmora::mcp {

// The protocol versions this server speaks, newest first; the first is offered to a client
// that asks for one it does not know.
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

bool supported_protocol_version(std::string_view version);

enum class MessageKind { Request, Notification, Response, Invalid };

// A request has "method" and an "id" (string or number); a notification has "method" and
// no "id"; a response has "id" and "result" or "error". All carry "jsonrpc": "2.0".
MessageKind classify(const json::Value& message);

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
json::Value error_response(const json::Value& id, int code, std::string message);

// The id of a message for an error answer: its "id" when that is a string or number, else null.
json::Value message_id(const json::Value& message);

// The answer to "initialize": the client's protocol version when this server speaks it,
// else the newest; `version` receives the one chosen.
json::Value initialize_result(const json::Value& params, std::string& version);

// Answers one request (not "initialize") of a session whose handler is `server`.
json::Value handle_request(const McpServer& server, const json::Value& request);

}  // namespace dunmora::mcp
