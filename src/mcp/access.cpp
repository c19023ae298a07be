/*
 * Decides from header values alone whether a request may pass, without keeping any state. The
 * token check validates the header's bytes and scheme before comparing the secret, and the Host
 * and Origin checks split off the port and match the remaining name against fixed loopback names.
 * Whatever does not parse exactly is refused.
 */
#include "mcp/access.hpp"

#include <string>

namespace dunmora::mcp {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_loopback_name(std::string_view host) {
    return host == "127.0.0.1" || iequals(host, "localhost") || host == "[::1]";
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences from all bytes are gathered without an early exit, and volatile keeps the
    // compiler from cutting the loop short. A plain == could reveal by its timing how many leading
    // bytes match.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

bool bearer_admits(std::optional<std::string_view> authorization, std::string_view expected) {
    // Without this test, a header of just the scheme and its space would match an unset token.
    if (expected.empty()) return false;
    if (!authorization || authorization->empty()) return false;
    for (const char ch : *authorization) {
        const auto b = static_cast<unsigned char>(ch);
        if (b != 9 && (b < 32 || b > 126)) return false;
    }
    constexpr std::string_view scheme = "Bearer ";
    if (authorization->size() < scheme.size() || authorization->substr(0, scheme.size()) != scheme) return false;
    return constant_time_equal(authorization->substr(scheme.size()), expected);
}

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
    if (!host) return false;
    const std::string suffix = ":" + std::to_string(port);
    // For port 8080, "localhost:8080" ends in ":8080" and leaves "localhost". A bare ":8080" or a
    // host without a port is refused.
    if (host->size() <= suffix.size() || host->substr(host->size() - suffix.size()) != suffix) return false;
    const auto name = host->substr(0, host->size() - suffix.size());
    return name == "127.0.0.1" || iequals(name, "localhost");
}

bool origin_allowed(std::optional<std::string_view> origin) {
    if (!origin) return true;
    std::string_view rest = *origin;
    if (rest.substr(0, 7) == "http://") rest.remove_prefix(7);
    else if (rest.substr(0, 8) == "https://") rest.remove_prefix(8);
    else return false;
    // host, then an optional ":port" of digits, then nothing (an origin has no path).
    std::string_view name = rest;
    std::string_view port;
    // An IPv6 host contains colons itself, so its port is looked for only after the closing
    // bracket.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return false;
        name = rest.substr(0, close + 1);
        port = rest.substr(close + 1);
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        name = rest.substr(0, colon);
        port = rest.substr(colon);
    }
    if (!port.empty()) {
        if (port.size() < 2 || port.front() != ':') return false;
        for (const char c : port.substr(1))
            if (c < '0' || c > '9') return false;
    }
    return is_loopback_name(name);
}

}  // namespace dunmora::mcp
