/*
 * Takes addresses apart, decides which may be requested or serve for updates, passes cancellation
 * between threads and words the limit errors. Both address checks work on the parts that
 * parse_absolute_url produces and compare the scheme as plain text, relying on the parser to have
 * lowered it. CancelSignal runs its callbacks while holding its mutex, and the promise made by
 * unsubscribe rests on that.
 */
#include "infra/http/client.hpp"

#include <cctype>

#include <fmt/format.h>

namespace dunmora::infra::http {

namespace {

bool is_scheme_char(char c) {
    // The cast matters: a negative char passed to isalnum is undefined behaviour.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

util::Expected<Url> parse_absolute_url(std::string_view text) {
    // Keeps line breaks out of the host and target, which are later written into the request head.
    // Bytes from 0x80 up pass.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return util::fail("the address holds a blank or a control character");
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return util::fail("the address has no scheme");
    for (char c : text.substr(0, colon))
        if (!is_scheme_char(c)) return util::fail("the address has no scheme");
    Url url;
    url.text = std::string(text);
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // Drops a user name and password. The last "@" counts, so the host is what follows it.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view port;
        if (authority.starts_with("[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return util::fail("the address has an unclosed IPv6 host");
            // For "[::1]" the closing bracket is at 4, so three characters from 1 on give "::1".
            url.host = std::string(authority.substr(1, close - 1));
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return util::fail("the address has text after its IPv6 host");
                port = after.substr(1);
            }
        } else {
            const auto p = authority.rfind(':');
            url.host = lower(authority.substr(0, p));
            if (p != std::string_view::npos) port = authority.substr(p + 1);
        }
        if (url.host.empty() && (url.scheme == "http" || url.scheme == "https"))
            return util::fail("the address has an empty host");
        if (!port.empty()) {
            unsigned long value = 0;
            for (char c : port) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return util::fail("the address has an invalid port");
                value = value * 10 + static_cast<unsigned long>(c - '0');
                // Checked after every digit, so a long run of digits is refused before the value
                // can overflow.
                if (value > 65535) return util::fail("the address has an invalid port");
            }
            url.port = static_cast<std::uint16_t>(value);
        }
    }
    if (url.port == 0 && url.scheme == "http") url.port = 80;
    if (url.port == 0 && url.scheme == "https") url.port = 443;
    // The fragment is not part of what is sent to a server.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    url.target = rest.empty() || rest[0] == '?' ? "/" + std::string(rest) : std::string(rest);
    return url;
}

void CancelSignal::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Runs with the mutex held, so unsubscribe has to wait for a running callback. A callback must
    // therefore not call this same signal, or it would deadlock.
    for (auto& [id, callback] : callbacks_) callback();
}

bool CancelSignal::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t CancelSignal::subscribe(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        callback();
        // Ids start at 1, so unsubscribing 0 later removes nothing.
        return 0;
    }
    const auto id = next_++;
    callbacks_.emplace(id, std::move(callback));
    return id;
}

void CancelSignal::unsubscribe(std::size_t id) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
}

bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || lower(host) == "localhost";
}

util::Status check_update_address(std::string_view address) {
    if (address.empty()) return util::fail("the update address is not set");
    auto url = parse_absolute_url(address);
    if (!url) return util::fail("the update address is not valid (" + url.error() + "): " + std::string(address));
    // An address such as "https:path" parses but has no host; it falls through to the refusal.
    if (url->scheme == "https" && !url->host.empty()) return {};
    if (url->scheme == "http" && is_loopback_host(url->host)) return {};
    return util::fail("updates are accepted over https only: " + std::string(address));
}

util::Status check_request_address(const Url& url) {
    if (url.scheme != "http" && url.scheme != "https")
        return util::fail("builder error: URL scheme is not allowed: " + url.scheme);
    if (url.host.empty()) return util::fail("builder error: URL has no host");
    return {};
}

std::string too_large_error(std::uint64_t max_bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // 4194304 reads as "4 MiB", while 1000 is no whole number of MiB and reads as "1000 bytes".
    if (max_bytes % kMiB == 0) return fmt::format("the response is larger than {} MiB", max_bytes / kMiB);
    return fmt::format("the response is larger than {} bytes", max_bytes);
}

std::string stalled_error(std::chrono::milliseconds stall) {
    return fmt::format("the transfer stalled: nothing arrived for {} ms", stall.count());
}

}  // namespace dunmora::infra::http
