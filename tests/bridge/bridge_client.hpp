// A WebSocket and HTTP client for the bridge tests, with a deadline on every step: it plays
// the settings page, or a page or program that should be turned away. The client itself
// (Beast) is compiled once, in bridge_client.cpp: its templates are among the heaviest code
// the tests build.
#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "json/parse.hpp"

namespace dunmora::testing {

namespace bhttp = boost::beast::http;

inline constexpr std::chrono::milliseconds kStepTimeout{5000};

// Checks `done` every millisecond until it holds or `timeout` has passed.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds timeout = kStepTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// "http://127.0.0.1:PORT/#secret=HEX" taken apart.
struct PageAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string secret;
};

std::optional<PageAddress> parse_page_address(const std::string& url);

struct ConnectOptions {
    std::string host;                       // the Host header; "127.0.0.1:PORT" when empty
    std::optional<std::string> origin;      // the Origin header; the page's own when unset
    bool send_origin = true;
    std::optional<std::string> subprotocol;
    std::string target = "/ipc";
    int receive_buffer = 0;                 // SO_RCVBUF when not 0
};

class WsClient {
public:
    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Connects and upgrades; false (with the HTTP status in `status`) when refused.
    bool connect(std::uint16_t port, const ConnectOptions& options = {});

    bool send(const std::string& text, bool binary = false);

    // The next message, or nothing when the connection ended or the time ran out. A read whose
    // time runs out stays under way, and the next call goes on waiting for it: a WebSocket
    // stream whose read is cancelled cannot be read again.
    std::optional<std::string> read(std::chrono::milliseconds timeout = kStepTimeout);

    // The server ended the connection (rather than the time running out).
    bool closed_by_server(std::chrono::milliseconds timeout = kStepTimeout);

    std::string response_header(bhttp::field f) const;
    // The code of the server's close frame (1009: the message was too big).
    std::uint16_t close_code() const;

    unsigned status = 0;
    bool timed_out = false;

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

struct HttpResult {
    unsigned status = 0;
    std::string content_type;
    std::string csp;
    std::string body;
};

// One HTTP request on a fresh connection; nothing when it failed or timed out.
std::optional<HttpResult> http_request(std::uint16_t port, bhttp::verb method, const std::string& target,
                                       const std::string& host = {},
                                       std::optional<std::string> origin = std::nullopt);

// A client that presented `secret` in its first message; nothing when it could not.
std::unique_ptr<WsClient> page_client(std::uint16_t port, const std::string& secret);

// Sends one invocation and gives the raw reply to it (events before it are skipped).
std::optional<std::string> invoke_text(WsClient& c, int id, const std::string& cmd, const std::string& args = "{}",
                                       std::chrono::milliseconds timeout = kStepTimeout);

// The same reply as a value.
std::optional<json::Value> invoke(WsClient& c, int id, const std::string& cmd, const std::string& args = "{}",
                                  std::chrono::milliseconds timeout = kStepTimeout);

// The page address another process writes to the file `path` (see bridge/url_file.hpp): waits
// for the file to appear with something in it; says what went wrong on stderr.
std::optional<PageAddress> wait_for_page_address(const char* path, std::chrono::milliseconds timeout);

}  // namespace dunmora::testing
