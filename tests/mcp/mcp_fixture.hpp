// Engines for the MCP tests (a running one, one that has ended, one that never answers) and a
// small blocking HTTP client for the loopback endpoint.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "json/parse.hpp"
#include "mcp/app.hpp"
#include "mcp/server.hpp"

namespace dunmora::testing {

// A running engine with the given configuration and no platform threads.
inline mcp::McpApp running_engine(config::AppConfig config) {
    auto handle = core::engine::spawn_engine(core::engine::EngineEnv{}, std::move(config), core::engine::PlatformStarters{});
    if (!handle) throw std::runtime_error(handle.error());
    return std::move(*handle);
}

// The default configuration with MCP switched on.
inline config::AppConfig mcp_config(std::string token, std::uint16_t port = 0, bool enabled = true) {
    auto c = config::default_config();
    c.mcp.enabled = enabled;
    c.mcp.port = port;
    c.mcp.token = std::move(token);
    return c;
}

// The published MCP token cell holding `token`.
inline std::shared_ptr<core::engine::SharedMcpToken> published_token(std::string token) {
    return std::make_shared<core::engine::SharedMcpToken>(std::move(token));
}

// An engine whose thread has ended: every request fails at once with "engine stopped". An
// ended engine publishes no token; `token` stands for one that ended after the access check.
inline mcp::McpApp stopped_engine(std::string token = "") {
    auto [sender, receiver] = util::make_channel<core::engine::EngineMessage>();
    { auto gone = std::move(receiver); }
    return mcp::McpApp(std::move(sender), std::make_shared<core::engine::SharedSnapshot>(),
                       published_token(std::move(token)));
}

// An engine that never answers: requests run out after `timeout`. `token` is its published
// MCP token; every request that reaches the engine waits in `keep`.
struct StalledEngine {
    explicit StalledEngine(std::chrono::milliseconds timeout, std::string token = "") {
        auto [sender, receiver] = util::make_channel<core::engine::EngineMessage>();
        keep = std::make_shared<core::engine::EngineReceiver>(std::move(receiver));
        app.emplace(std::move(sender), std::make_shared<core::engine::SharedSnapshot>(),
                    published_token(std::move(token)), timeout);
    }
    std::shared_ptr<core::engine::EngineReceiver> keep;
    std::optional<mcp::McpApp> app;
};

// Waits until `done` holds or the deadline passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

namespace http = boost::beast::http;

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One request on a connection of its own. `headers` are sent as given, Host included when
// listed (else "127.0.0.1:port").
inline HttpReply http_request(std::uint16_t port, http::verb method, const std::string& target,
                              std::vector<std::pair<std::string, std::string>> headers, const std::string& body = "") {
    namespace net = boost::asio;
    net::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req(method, target, 11);
    bool host_given = false;
    for (const auto& [name, value] : headers) {
        req.insert(name, value);
        if (boost::beast::iequals(name, "host")) host_given = true;
    }
    if (!host_given) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.body() = body;
    if (!body.empty() || method == http::verb::post) req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    parser.skip(method == http::verb::head);
    http::read(stream, buffer, parser);
    HttpReply out;
    const auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
        std::string name(field.name_string());
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out.headers[name] = std::string(field.value());
    }
    out.body = res.body();
    boost::beast::error_code ignored;
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return out;
}

inline std::vector<std::pair<std::string, std::string>> json_post_headers(const std::string& token,
                                                                         const std::string& session = "") {
    std::vector<std::pair<std::string, std::string>> h{{"Authorization", "Bearer " + token},
                                                       {"Content-Type", "application/json"},
                                                       {"Accept", "application/json, text/event-stream"}};
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
}

inline const char* kInitializeBody =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})";

// Starts a server on an ephemeral port and waits until it listens.
struct RunningServer {
    RunningServer(mcp::McpApp app, const std::string& token,
                  std::optional<std::vector<std::string>> tools = std::nullopt) {
        config::McpConfig m;
        m.enabled = true;
        m.port = 0;
        m.token = token;
        m.allowed_tools = std::move(tools);
        auto started = mcp::start_server(std::move(app), m);
        if (!started) throw std::runtime_error(started.error());
        handle = *started;
        auto bound = handle->progress->wait_listening(std::chrono::seconds(10));
        if (!bound) throw std::runtime_error("server did not listen");
        port = *bound;
    }
    ~RunningServer() {
        handle->stop->fire();
        handle->progress->wait_ended(std::chrono::seconds(10));
    }
    // A session id from "initialize".
    std::string initialize(const std::string& token) const {
        auto r = http_request(port, http::verb::post, "/mcp", json_post_headers(token), kInitializeBody);
        if (r.status != 200) throw std::runtime_error("initialize: " + std::to_string(r.status) + " " + r.body);
        return r.header("mcp-session-id");
    }
    std::shared_ptr<mcp::McpServerHandle> handle;
    std::uint16_t port = 0;
};

}  // namespace dunmora::testing
