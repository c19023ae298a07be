// A WebSocket and HTTP client for the bridge tests (Beast), with a deadline on every step:
// it plays the settings page, or a page or program that should be turned away.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "json/parse.hpp"

namespace dunmora::testing {

namespace bnet = boost::asio;
namespace bbeast = boost::beast;
namespace bhttp = bbeast::http;
namespace bws = bbeast::websocket;
using btcp = bnet::ip::tcp;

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

inline std::optional<PageAddress> parse_page_address(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    const auto slash = url.find("/#secret=", prefix.size());
    if (slash == std::string::npos) return std::nullopt;
    PageAddress a;
    a.port = static_cast<std::uint16_t>(std::stoul(url.substr(prefix.size(), slash - prefix.size())));
    a.secret = url.substr(slash + 9);
    return a;
}

// Runs the operations started on `ioc` until `done` or the deadline; what is under way stays so.
inline bool run_for_until(bnet::io_context& ioc, const bool& done, std::chrono::milliseconds timeout) {
    ioc.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        ioc.run_for(std::chrono::milliseconds(10));
        if (ioc.stopped()) ioc.restart();
    }
    return done;
}

// The same, and then cancels what is left. An operation that had already completed when the
// deadline passed still counts as done (its handler runs after the cancel, with its result):
// a message read just then is kept.
template <class Socket>
bool run_until(bnet::io_context& ioc, Socket& socket, const bool& done, std::chrono::milliseconds timeout) {
    if (run_for_until(ioc, done, timeout)) return true;
    bbeast::error_code ignored;
    socket.cancel(ignored);
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(500));
    return done;
}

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
    WsClient() : ws_(ioc_) {}

    // Connects and upgrades; false (with the HTTP status in `status`) when refused.
    bool connect(std::uint16_t port, const ConnectOptions& options = {}) {
        auto& socket = bbeast::get_lowest_layer(ws_).socket();
        bbeast::error_code ec;
        socket.open(btcp::v4(), ec);
        if (options.receive_buffer) socket.set_option(bnet::socket_base::receive_buffer_size(options.receive_buffer), ec);
        bool done = false;
        socket.async_connect({bnet::ip::make_address_v4("127.0.0.1"), port}, [&](bbeast::error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(ioc_, socket, done, kStepTimeout) || ec) return false;
        socket.set_option(btcp::no_delay(true), ec);
        const std::string origin = options.origin.value_or("http://127.0.0.1:" + std::to_string(port));
        const bool send_origin = options.send_origin;
        const auto protocol = options.subprotocol;
        ws_.set_option(bws::stream_base::decorator([=](bws::request_type& req) {
            if (send_origin) req.set(bhttp::field::origin, origin);
            if (protocol) req.set(bhttp::field::sec_websocket_protocol, *protocol);
        }));
        const std::string host = options.host.empty() ? "127.0.0.1:" + std::to_string(port) : options.host;
        done = false;
        ws_.async_handshake(response_, host, options.target, [&](bbeast::error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(ioc_, socket, done, kStepTimeout)) return false;
        status = response_.result_int();
        return !ec;
    }

    bool send(const std::string& text, bool binary = false) {
        bool done = false;
        bbeast::error_code ec;
        ws_.binary(binary);
        ws_.async_write(bnet::buffer(text), [&](bbeast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        return run_until(ioc_, bbeast::get_lowest_layer(ws_).socket(), done, kStepTimeout) && !ec;
    }

    // The next message, or nothing when the connection ended or the time ran out. A read whose
    // time runs out stays under way, and the next call goes on waiting for it: a WebSocket
    // stream whose read is cancelled cannot be read again.
    std::optional<std::string> read(std::chrono::milliseconds timeout = kStepTimeout) {
        if (!reading_) {
            reading_ = true;
            read_done_ = false;
            buffer_.consume(buffer_.size());
            ws_.async_read(buffer_, [this](bbeast::error_code e, std::size_t) {
                read_error_ = e;
                read_done_ = true;
            });
        }
        if (!run_for_until(ioc_, read_done_, timeout)) {
            timed_out = true;
            return std::nullopt;
        }
        reading_ = false;
        if (read_error_ == bnet::error::operation_aborted) {
            timed_out = true;
            return std::nullopt;
        }
        if (read_error_) {
            last_error = read_error_;
            return std::nullopt;
        }
        return bbeast::buffers_to_string(buffer_.data());
    }

    // The server ended the connection (rather than the time running out).
    bool closed_by_server(std::chrono::milliseconds timeout = kStepTimeout) {
        while (auto m = read(timeout)) {
        }
        return !timed_out;
    }

    std::string response_header(bhttp::field f) const { return std::string(response_[f]); }
    bws::close_reason close_reason() const { return ws_.reason(); }

    unsigned status = 0;
    bool timed_out = false;
    bbeast::error_code last_error;

private:
    bnet::io_context ioc_;
    bws::stream<bbeast::tcp_stream> ws_;
    bws::response_type response_;
    bbeast::flat_buffer buffer_;
    bool reading_ = false;
    bool read_done_ = false;
    bbeast::error_code read_error_;
};

struct HttpResult {
    unsigned status = 0;
    std::string content_type;
    std::string csp;
    std::string body;
};

// One HTTP request on a fresh connection; nothing when it failed or timed out.
inline std::optional<HttpResult> http_request(std::uint16_t port, bhttp::verb method, const std::string& target,
                                              const std::string& host = {},
                                              std::optional<std::string> origin = std::nullopt) {
    bnet::io_context ioc;
    bbeast::tcp_stream stream(ioc);
    bbeast::error_code ec;
    bool done = false;
    stream.socket().async_connect({bnet::ip::make_address_v4("127.0.0.1"), port}, [&](bbeast::error_code e) {
        ec = e;
        done = true;
    });
    if (!run_until(ioc, stream.socket(), done, kStepTimeout) || ec) return std::nullopt;
    bhttp::request<bhttp::string_body> req(method, target, 11);
    req.set(bhttp::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    if (origin) req.set(bhttp::field::origin, *origin);
    done = false;
    bhttp::async_write(stream, req, [&](bbeast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!run_until(ioc, stream.socket(), done, kStepTimeout) || ec) return std::nullopt;
    bbeast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    done = false;
    bhttp::async_read(stream, buffer, res, [&](bbeast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!run_until(ioc, stream.socket(), done, kStepTimeout) || ec) return std::nullopt;
    return HttpResult{res.result_int(), std::string(res[bhttp::field::content_type]),
                      std::string(res["Content-Security-Policy"]), res.body()};
}

// A client that presented `secret` in its first message; nothing when it could not.
inline std::unique_ptr<WsClient> page_client(std::uint16_t port, const std::string& secret) {
    auto c = std::make_unique<WsClient>();
    if (!c->connect(port) || !c->send(R"({"t":"hello","secret":")" + secret + "\"}")) return nullptr;
    return c;
}

// Sends one invocation and gives the raw reply to it (events before it are skipped).
inline std::optional<std::string> invoke_text(WsClient& c, int id, const std::string& cmd,
                                              const std::string& args = "{}",
                                              std::chrono::milliseconds timeout = kStepTimeout) {
    if (!c.send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}"))
        return std::nullopt;
    for (;;) {
        auto m = c.read(timeout);
        if (!m) return std::nullopt;
        auto v = json::parse(*m);
        if (!v) return std::nullopt;
        if ((*v)["t"] == "reply" && (*v)["id"] == id) return m;
    }
}

// The same reply as a value.
inline std::optional<json::Value> invoke(WsClient& c, int id, const std::string& cmd, const std::string& args = "{}",
                                         std::chrono::milliseconds timeout = kStepTimeout) {
    auto text = invoke_text(c, id, cmd, args, timeout);
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    if (!v) return std::nullopt;
    return *v;
}

// The page address another process writes to the file `path` (see bridge/url_file.hpp): waits
// for the file to appear with something in it; says what went wrong on stderr.
inline std::optional<PageAddress> wait_for_page_address(const char* path, std::chrono::milliseconds timeout) {
    std::string url;
    const bool found = eventually([&] {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::stringstream text;
        text << in.rdbuf();
        url = text.str();
        return !url.empty();
    }, timeout);
    if (!found) {
        std::fprintf(stderr, "no address in %s\n", path);
        return std::nullopt;
    }
    auto address = parse_page_address(url);
    if (!address) std::fprintf(stderr, "not a page address in %s: %s\n", path, url.c_str());
    return address;
}

}  // namespace dunmora::testing
