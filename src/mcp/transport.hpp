// The streamable-HTTP transport at "/mcp": JSON-RPC over POST, the server's event stream
// over GET, DELETE to end a session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http.hpp>

#include "mcp/sessions.hpp"

namespace dunmora::mcp {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;

inline constexpr const char* kMcpPath = "/mcp";
inline constexpr const char* kSessionHeader = "Mcp-Session-Id";
inline constexpr const char* kProtocolHeader = "MCP-Protocol-Version";

struct TransportContext {
    SessionStore* sessions = nullptr;
    // The per-session factory: a new handler for every new session.
    std::function<std::shared_ptr<const McpServer>()> make_service;
    // The port the listener is bound to, for the Host check.
    std::uint16_t port = 0;
};

struct TransportReply {
    http::status status = http::status::ok;
    std::string content_type;  // empty: no Content-Type
    std::string body;
    std::string session_id;    // non-empty: sent as Mcp-Session-Id
    std::string allow;         // non-empty: sent as Allow
    // Set for a GET that opens the session's event stream.
    std::shared_ptr<Session> stream;
};

// The router behind the access check: "/mcp" (with or without a query) goes to the
// transport, every other path gets 404 with an empty body.
TransportReply route(TransportContext& ctx, const HttpRequest& request);

// One request to "/mcp".
TransportReply handle_mcp(TransportContext& ctx, const HttpRequest& request);

// Whether an Accept value admits the media type ("type/subtype"), wildcards included.
bool accepts(std::string_view accept, std::string_view media_type);

}  // namespace dunmora::mcp
