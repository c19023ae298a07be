// The MCP endpoint's authenticated ping on a kept-alive connection: alone, then while 2,000
// idle connections that never authenticate are open (DUNMORA_BENCH_IDLE overrides the count).
// Prints the round-trip figures of both runs, and how many of the idle connections the
// server kept and how many it refused at its connection cap.
//
//   mcp_bench [pings per run, default 500]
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

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "mcp/server.hpp"

namespace {

using namespace dunmora;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "9d0c2f4e-5b7a-4c1e-8f3d-2a6b9e0c7d15";

struct Figures {
    double mean_ms = 0, median_ms = 0, p95_ms = 0, max_ms = 0;
};

Figures figures_of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    Figures f;
    double sum = 0;
    for (double v : ms) sum += v;
    f.mean_ms = sum / static_cast<double>(ms.size());
    f.median_ms = ms[ms.size() / 2];
    f.p95_ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    f.max_ms = ms.back();
    return f;
}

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
    stream.expires_after(std::chrono::seconds(30));
    beast::error_code ec;
    http::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res;
}

std::optional<Figures> ping_run(beast::tcp_stream& stream, std::uint16_t port, const std::string& session, int pings) {
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(pings));
    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{}})";
    for (int i = 0; i < pings; ++i) {
        const auto start = Clock::now();
        auto reply = post(stream, port, body, session);
        const auto end = Clock::now();
        if (!reply || reply->result_int() != 200) return std::nullopt;
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return figures_of(std::move(ms));
}

void print(const char* label, const Figures& f) {
    std::printf("%-34s mean %.3f ms  median %.3f ms  p95 %.3f ms  max %.3f ms\n", label, f.mean_ms, f.median_ms,
                f.p95_ms, f.max_ms);
}

// Whether the server has closed the socket (it refused it), looked at without waiting.
bool refused(tcp::socket& socket) {
    beast::error_code ec;
    socket.non_blocking(true, ec);
    char byte = 0;
    const auto n = socket.read_some(net::buffer(&byte, 1), ec);
    return n == 0 && ec && ec != net::error::would_block;
}

}  // namespace

int main(int argc, char** argv) {
    const int pings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const char* idle_env = std::getenv("DUNMORA_BENCH_IDLE");
    const int idle_count = idle_env ? std::max(0, std::atoi(idle_env)) : 2000;
#ifndef _WIN32
    // Every idle connection takes a descriptor in this process.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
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

    (void)ping_run(stream, port, session, std::min(pings, 50));  // warm-up
    const auto alone = ping_run(stream, port, session, pings);
    if (!alone) {
        std::fprintf(stderr, "a ping failed\n");
        return 1;
    }
    print("authenticated ping, alone:", *alone);

    std::vector<tcp::socket> idle;
    idle.reserve(static_cast<std::size_t>(idle_count));
    int unopened = 0;
    for (int i = 0; i < idle_count; ++i) {
        tcp::socket s(ioc);
        beast::error_code ec;
        s.connect(at, ec);
        if (ec) ++unopened;
        else idle.push_back(std::move(s));
    }
    const auto busy = ping_run(stream, port, session, pings);
    if (!busy) {
        std::fprintf(stderr, "a ping failed with the idle connections open\n");
        return 1;
    }
    char label[64];
    std::snprintf(label, sizeof label, "with %d idle connections:", idle_count);
    print(label, *busy);
    int closed = 0;
    for (auto& s : idle) closed += refused(s) ? 1 : 0;
    std::printf("idle connections: %zu connected (%d could not connect), %d refused by the server, %zu kept "
                "(cap %zu with the pinging one)\n",
                idle.size(), unopened, closed, idle.size() - static_cast<std::size_t>(closed), mcp::kMaxConnections);
    std::printf("difference of the means: %.3f ms\n", busy->mean_ms - alone->mean_ms);
    idle.clear();
    (*started)->stop->fire();
    (*started)->progress->wait_ended(std::chrono::seconds(30));
    return 0;
}
