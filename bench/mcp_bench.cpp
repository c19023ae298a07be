// The MCP endpoint's round trips, alone and while 2,000 idle connections that never present
// the token cycle (DUNMORA_BENCH_IDLE overrides the count): each is closed by the server to
// make room for a newer one and connects again at once. Two round trips are timed: a ping on a
// kept-alive connection with the token, and a client's ping on a connection of its own (connect,
// request, reply). Prints the figures of both runs, what the flood adds to the median, p95
// and largest (target: at most 100 ms), the round trips that failed, and how fast the idle
// connections cycled.
//
//   mcp_bench [round trips per run, default 500]
// Runs natively and under Wine (the windows build); no log sink is installed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "flood_bench.hpp"
#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "mcp/server.hpp"

namespace {

using namespace dunmora;
using dunmora::bench::Clock;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr const char* kToken = "9d0c2f4e-5b7a-4c1e-8f3d-2a6b9e0c7d15";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{}})";

std::optional<http::response<http::string_body>> post(beast::tcp_stream& stream, std::uint16_t port,
                                                      const std::string& body, const std::string& session) {
    http::request<http::string_body> req(http::verb::post, "/mcp", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    if (!session.empty()) req.set("Mcp-Session-Id", session);
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();
    beast::error_code ec;
    http::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res;
}

using bench::Run;

// `count` pings on the kept-alive connection.
Run kept_alive_pings(beast::tcp_stream& stream, std::uint16_t port, const std::string& session, int count) {
    Run run;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto reply = post(stream, port, kPing, session);
        if (!reply || reply->result_int() != 200) {
            ++run.failed;
            continue;
        }
        run.ms.push_back(bench::ms_since(start));
    }
    return run;
}

// `count` clients, one after the other, each with a connection of its own for one ping.
Run new_connection_pings(net::io_context& ioc, const tcp::endpoint& at, const std::string& session, int count) {
    Run run;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        beast::tcp_stream stream(ioc);
        beast::error_code ec;
        stream.socket().connect(at, ec);
        if (!ec) stream.socket().set_option(tcp::no_delay(true), ec);
        auto reply = ec ? std::nullopt : post(stream, at.port(), kPing, session);
        if (!reply || reply->result_int() != 200) {
            ++run.failed;
            continue;
        }
        run.ms.push_back(bench::ms_since(start));
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = bench::read_settings(argc, argv);
    auto config = config::default_config();
    config.mcp.enabled = true;
    config.mcp.port = 0;
    config.mcp.token = kToken;
    auto engine = core::engine::spawn_engine(core::engine::EngineEnv{}, config, core::engine::PlatformStarters{});
    if (!engine) {
        std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
        return 1;
    }
    auto started = mcp::start_server(*engine, config.mcp);
    if (!started) {
        std::fprintf(stderr, "server: %s\n", started.error().c_str());
        return 1;
    }
    const auto bound = (*started)->progress->wait_listening(std::chrono::seconds(30));
    if (!bound) {
        std::fprintf(stderr, "server did not listen\n");
        return 1;
    }
    const std::uint16_t port = *bound;
    const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), port);

    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(at);
    stream.socket().set_option(tcp::no_delay(true));
    auto initialized =
        post(stream, port,
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})",
             "");
    if (!initialized || initialized->result_int() != 200) {
        std::fprintf(stderr, "initialize failed\n");
        return 1;
    }
    const std::string session(initialized->at("Mcp-Session-Id"));
    (void)kept_alive_pings(stream, port, session, std::min(settings.count, 50));  // warm-up
    bench::compare_under_flood(settings, port, mcp::kMaxConnections,
                               {{"kept-alive ping", [&](int n) { return kept_alive_pings(stream, port, session, n); }},
                                {"ping on a new connection", [&](int n) { return new_connection_pings(ioc, at, session, n); }}});
    (*started)->stop->fire();
    (*started)->progress->wait_ended(std::chrono::seconds(30));
    return 0;
}
