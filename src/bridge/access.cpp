/*
 * Decides whether an HTTP request or WebSocket upgrade is let through to the local server, and
 * builds the texts that go with it: secret, addresses, content-security policy and nonce.
 * decide_request judges host, origin, path and method; choose_subprotocol separately looks for the
 * launch secret among the offered subprotocols, comparing through same_secret. The nonce that
 * with_nonce writes into a page has to be the one given to content_security_policy, or the browser
 * rejects the styles that carry it. No state is kept here, so the caller carries port, secret and
 * nonce from one call to the next.
 */
#include "bridge/access.hpp"

#include <fmt/format.h>

#include "desktop/random.hpp"
#include "util/base64.hpp"

namespace dunmora::bridge {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

util::Expected<std::string> new_secret() { return desktop::random_hex(kSecretBytes); }

bool same_secret(std::string_view presented, std::string_view secret) noexcept {
    // Every byte of the longer text is looked at, whatever differs first.
    const std::size_t n = presented.size() > secret.size() ? presented.size() : secret.size();
    // A difference in length has to count by itself: past its end the shorter text reads as 0, so
    // "a" and "a" followed by a zero byte would otherwise compare equal.
    unsigned diff = presented.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0u;
        const unsigned b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0u;
        diff |= a ^ b;
    }
    // An empty secret matches nothing, not even an empty presented text, for which the loop finds
    // no difference.
    return diff == 0 && !secret.empty();
}

std::string expected_host(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

std::string expected_origin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

std::string page_url(std::uint16_t port, std::string_view secret) {
    return fmt::format("http://127.0.0.1:{}/#secret={}", port, secret);
}

std::string page_url(std::uint16_t port, std::string_view path, std::string_view secret) {
    // Nothing is put between port and path, so the path has to begin with "/".
    return fmt::format("http://127.0.0.1:{}{}#secret={}", port, path, secret);
}

std::string content_security_policy(std::uint16_t port, std::string_view style_nonce,
                                    std::span<const std::string> script_sources) {
    std::string scripts = "'self'";
    // Each source goes in as given. A ";" in one would end the script-src directive;
    // parse_script_hashes lets no such character through.
    for (const auto& source : script_sources) scripts += " " + source;
    std::string styles = "'self'";
    if (!style_nonce.empty()) styles += fmt::format(" 'nonce-{}'", style_nonce);
    return fmt::format(
        "default-src 'none'; script-src {}; style-src {}; img-src 'self' data:; font-src 'self'; "
        "connect-src ws://127.0.0.1:{}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
        scripts, styles, port);
}

util::Expected<std::string> new_style_nonce() {
    auto bytes = desktop::random_bytes(16);
    if (!bytes) return bytes.take_error();
    // The length is passed explicitly because random bytes may include a zero, which would end a C
    // string early.
    return util::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::vector<std::string> parse_script_hashes(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // trim leaves a carriage return in place, so a CRLF line loses it here and is trimmed
        // again for blanks that stood before it.
        if (!line.empty() && line.back() == '\r') line = trim(line.substr(0, line.size() - 1));
        if (line.size() < 3 || line.front() != '\'' || line.back() != '\'') continue;
        const auto inner = line.substr(1, line.size() - 2);
        // The first dash ends the algorithm's name; later ones belong to the digest, which may
        // contain "-" itself.
        const auto dash = inner.find('-');
        if (dash == std::string_view::npos) continue;
        const auto algorithm = inner.substr(0, dash);
        if (algorithm != "sha256" && algorithm != "sha384" && algorithm != "sha512") continue;
        const auto digest = inner.substr(dash + 1);
        bool ok = !digest.empty();
        for (char c : digest)
            ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=' || c == '-' || c == '_');
        if (ok) out.emplace_back(line);
    }
    return out;
}

std::string with_nonce(std::string_view html, std::string_view nonce) {
    std::string out;
    out.reserve(html.size());
    for (;;) {
        const auto at = html.find(kNoncePlaceholder);
        if (at == std::string_view::npos) break;
        out.append(html.substr(0, at));
        out.append(nonce);
        // The search goes on behind the placeholder and never enters the inserted nonce, so the
        // loop ends whatever the nonce contains.
        html.remove_prefix(at + kNoncePlaceholder.size());
    }
    out.append(html);
    return out;
}

RequestDecision decide_request(const RequestFacts& request, std::uint16_t port) {
    if (!request.host || *request.host != expected_host(port))
        return {Route::Refuse, 403, "wrong Host header"};
    // A missing Origin passes here, since browsers send none with an ordinary page load; the /ipc
    // branch refuses it.
    if (request.origin && *request.origin != expected_origin(port))
        return {Route::Refuse, 403, "wrong Origin header"};
    // "/ipc?x=1" is cut to "/ipc", but "/ipc/" stays a different path. With neither "?" nor "#"
    // the search gives npos and the whole target is kept.
    const auto path = request.target.substr(0, request.target.find_first_of("?#"));
    if (path == "/ipc") {
        if (!request.websocket_upgrade) return {Route::Refuse, 426, "/ipc without a WebSocket upgrade"};
        if (!request.origin) return {Route::Refuse, 403, "WebSocket upgrade without an Origin header"};
        if (request.method != "GET") return {Route::Refuse, 405, "WebSocket upgrade with a method other than GET"};
        return {Route::WebSocket, 0, {}};
    }
    if (request.websocket_upgrade) return {Route::Refuse, 404, "WebSocket upgrade outside /ipc"};
    if (request.method != "GET" && request.method != "HEAD") return {Route::Refuse, 405, "method not allowed"};
    return {Route::Asset, 0, {}};
}

SubprotocolChoice choose_subprotocol(std::string_view header, std::string_view secret) {
    SubprotocolChoice choice;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const auto token = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        if (token.empty()) continue;
        choice.offered = true;
        // The first match is kept, as a copy that does not depend on the header's memory.
        if (!choice.secret_token && same_secret(token, secret)) choice.secret_token = std::string(token);
    }
    return choice;
}

}  // namespace dunmora::bridge
