#include "bridge/access.hpp"

#include <fmt/format.h>

#include "desktop/random.hpp"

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
    unsigned diff = presented.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0u;
        const unsigned b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0u;
        diff |= a ^ b;
    }
    return diff == 0 && !secret.empty();
}

std::string expected_host(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

std::string expected_origin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

std::string page_url(std::uint16_t port, std::string_view secret) {
    return fmt::format("http://127.0.0.1:{}/#secret={}", port, secret);
}

std::string content_security_policy(std::uint16_t port) {
    return fmt::format(
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
        "connect-src ws://127.0.0.1:{}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
        port);
}

RequestDecision decide_request(const RequestFacts& request, std::uint16_t port) {
    if (!request.host || *request.host != expected_host(port))
        return {Route::Refuse, 403, "wrong Host header"};
    if (request.origin && *request.origin != expected_origin(port))
        return {Route::Refuse, 403, "wrong Origin header"};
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
        if (!choice.secret_token && same_secret(token, secret)) choice.secret_token = std::string(token);
    }
    return choice;
}

}  // namespace dunmora::bridge
