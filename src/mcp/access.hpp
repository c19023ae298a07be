// Who may talk to the MCP endpoint: the bearer token, and the Host and Origin headers of a
// loopback client.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dunmora::mcp {

// The body of the reply to a refused request (status 401, no headers of its own).
inline constexpr std::string_view kUnauthorizedBody = "unauthorized";

// Whether the first Authorization header's value (none: absent) carries `expected` as a
// bearer token: "Bearer " and exactly the token, only tab and printable ASCII, an empty
// expected token admitting nobody. The token bytes are compared in constant time.
bool bearer_admits(std::optional<std::string_view> authorization, std::string_view expected);

// Byte-wise equality whose time depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// The Host header of a request to the loopback listener at `port`: "127.0.0.1:port" or
// "localhost:port" (the name without regard to case). Anything else may be a web page that
// reached the port through a rebound DNS name.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

// The Origin header, when a browser sent one: only http(s) origins on 127.0.0.1, localhost
// or [::1] are let through; a missing header (programs, not browsers) is fine.
bool origin_allowed(std::optional<std::string_view> origin);

}  // namespace dunmora::mcp
