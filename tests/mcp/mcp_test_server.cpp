// The MCP endpoint as a program for the SDK driver and the load benchmark: an engine with
// the default configuration and no platform threads, MCP enabled with the token given as
// the first argument, on a free loopback port.
//
// Prints "PORT <n>" once the server listens. Then answers one line of standard input at a
// time: "sessions" prints "SESSIONS <live MCP sessions>"; the end of input ends the program.
#include <cstdio>
#include <iostream>
#include <string>

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange

#include <boost/asio.hpp>

#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "mcp/server.hpp"

int main(int argc, char** argv) {
    using namespace dunmora;
    if (argc < 2) {
        std::fprintf(stderr, "usage: mcp_test_server TOKEN\n");
        return 2;
    }
    std::uint16_t port = 0;
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor probe(
            ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    auto config = config::default_config();
    config.mcp.enabled = true;
    config.mcp.port = port;
    config.mcp.token = argv[1];
    auto engine = core::engine::spawn_engine(core::engine::EngineEnv{}, config, core::engine::PlatformStarters{});
    if (!engine) {
        std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
        return 1;
    }
    mcp::McpState state;
    if (auto r = mcp::reconcile_server(*engine, state); !r) {
        std::fprintf(stderr, "reconcile: %s\n", r.error().c_str());
        return 1;
    }
    const auto handle = state.handle();
    const auto bound = handle->progress->wait_listening(std::chrono::seconds(20));
    if (!bound) {
        std::fprintf(stderr, "the server did not listen\n");
        return 1;
    }
    std::cout << "PORT " << *bound << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "sessions") std::cout << "SESSIONS " << handle->sessions->size() << std::endl;
    }
    handle->stop->fire();
    handle->progress->wait_ended(std::chrono::seconds(10));
    return 0;
}
