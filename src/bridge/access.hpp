// Who may talk to the bridge: the decisions on every HTTP request and WebSocket upgrade, kept
// apart from the sockets so that they can be checked case by case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace dunmora::bridge {

// Bytes of randomness in a launch secret (the text is twice as long, in hexadecimal).
inline constexpr std::size_t kSecretBytes = 16;

// A new launch secret from the system's random source.
util::Expected<std::string> new_secret();

// Compares a presented secret with the real one in time that depends only on their lengths.
bool same_secret(std::string_view presented, std::string_view secret) noexcept;

// "127.0.0.1:PORT": the only Host header the server answers.
std::string expected_host(std::uint16_t port);
// "http://127.0.0.1:PORT": the page's origin, the only Origin header accepted.
std::string expected_origin(std::uint16_t port);
// The page's address with the secret in its fragment: "http://127.0.0.1:PORT/#secret=HEX".
// It carries the secret: never write it to the log.
std::string page_url(std::uint16_t port, std::string_view secret);
// The same for another page of the front end: "http://127.0.0.1:PORT{path}#secret=HEX".
std::string page_url(std::uint16_t port, std::string_view path, std::string_view secret);

// The content-security policy of every response: the server's own scripts, styles, images
// and fonts, data: images, and its own WebSocket address; nothing else, no framing. The
// styles a component kit injects are allowed through `style_nonce` ('nonce-...') when one is
// given; `script_sources` adds the hashes of the page's inline scripts to script-src.
std::string content_security_policy(std::uint16_t port, std::string_view style_nonce = {},
                                    std::span<const std::string> script_sources = {});

// Where the served pages carry the nonce; replaced in every .html file.
inline constexpr std::string_view kNoncePlaceholder = "__DUNMORA_CSP_NONCE__";
// The front-end build's list of inline-script hashes: read for the policy, never served.
inline constexpr std::string_view kScriptHashesFile = "/csp-hashes.txt";

// A new style nonce: base64 of 16 bytes from the system's random source.
util::Expected<std::string> new_style_nonce();
// The source expressions of the hash list, one a line; lines that are not a quoted
// 'sha256-', 'sha384-' or 'sha512-' expression of base64 characters are left out.
std::vector<std::string> parse_script_hashes(std::string_view text);
// Every kNoncePlaceholder in `html` replaced by the nonce.
std::string with_nonce(std::string_view html, std::string_view nonce);

// The parts of a request the decision reads.
struct RequestFacts {
    std::string_view method;
    std::string_view target;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool websocket_upgrade = false;
};

enum class Route { Asset, WebSocket, Refuse };

struct RequestDecision {
    Route route = Route::Refuse;
    unsigned status = 0;        // for Refuse: the HTTP status to answer with
    std::string_view reason;    // for Refuse: the log text (no request data in it)
};

// Host must be exactly 127.0.0.1:PORT (no DNS rebinding); an Origin, when sent, must be the
// page's own, and "/ipc" requires one (no other page of the user's browser, no client that
// hides its origin); "/ipc" is only a WebSocket upgrade; assets are GET or HEAD.
RequestDecision decide_request(const RequestFacts& request, std::uint16_t port);

// The WebSocket subprotocols offered ("a, b"): the one that is the secret, or nothing.
// `offered` is false when the header is absent or empty.
struct SubprotocolChoice {
    bool offered = false;
    std::optional<std::string> secret_token;
};
SubprotocolChoice choose_subprotocol(std::string_view header, std::string_view secret);

}  // namespace dunmora::bridge
