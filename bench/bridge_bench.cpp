// The bridge's round trips for the settings page, alone and while 2,000 idle connections that
// never present a secret cycle (DUNMORA_BENCH_IDLE overrides the count): each is closed by the
// server to make room for a newer one and connects again at once. Two round trips are timed: an
// invoke of a page that is connected, and a page that connects (upgrade, hello) and makes its
// first invoke. Prints the figures of both runs, what the flood adds to the median, p95 and
// largest (target: at most 100 ms), how many pages could not connect, and how fast the idle
// connections cycled.
//
//   bridge_bench [round trips per run, default 500]
// Native build; no log sink is installed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flood_bench.hpp"
#include "bridge/bridge_client.hpp"
#include "bridge/server.hpp"
#include "bridge/ui_loop.hpp"

namespace {

using namespace dunmora;
using dunmora::bench::Clock;

using bench::Run;

bool echo(testing::WsClient& page, int id) {
    const auto reply = testing::invoke_text(page, id, "echo", "{}");
    return reply == R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"value":{}})";
}

Run connected_invokes(testing::WsClient& page, int count) {
    Run run;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (echo(page, i + 1)) run.ms.push_back(bench::ms_since(start));
        else ++run.failed;
    }
    return run;
}

Run connecting_pages(std::uint16_t port, const std::string& secret, int count) {
    Run run;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto page = testing::page_client(port, secret);
        if (page && echo(*page, 1)) run.ms.push_back(bench::ms_since(start));
        else ++run.failed;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = bench::read_settings(argc, argv);
    testing::UiLoop ui;
    bridge::ServerOptions options;
    options.post_to_ui = [&ui](std::function<void()> task) { ui.post(std::move(task)); };
    options.dispatch = [](ipc::Invocation& call) {
        if (call.command != "echo") return false;
        call.reply(std::get<json::Value>(call.args));
        return true;
    };
    const std::size_t cap = options.max_connections;
    auto started = bridge::Server::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "server: %s\n", started.error().c_str());
        return 1;
    }
    auto& server = **started;
    const auto address = testing::parse_page_address(server.page_url());
    auto page = testing::page_client(server.port(), address->secret);
    if (!page || !echo(*page, 1)) {
        std::fprintf(stderr, "the page did not connect\n");
        return 1;
    }
    (void)connected_invokes(*page, std::min(settings.count, 50));  // warm-up
    bench::compare_under_flood(
        settings, server.port(), cap,
        {{"connected page's invoke", [&](int n) { return connected_invokes(*page, n); }},
         {"page connecting and invoking", [&](int n) { return connecting_pages(server.port(), address->secret, n); }}});
    return 0;
}
