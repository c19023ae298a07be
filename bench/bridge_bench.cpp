// The bridge's round trips for the settings page, alone and while 2,000 idle connections that
// never present a secret cycle (DUNMORA_BENCH_IDLE overrides the count): each is closed by the
// server to make room for a newer one and connects again at once. Two round trips are timed: an
// invoke of a page that is connected, and a page that connects (upgrade, hello) and makes its
// first invoke. Prints the figures of both runs, the differences of the medians and p95s
// (target: within 100 ms), how many pages could not connect, and how fast the idle connections
// cycled.
//
//   bridge_bench [round trips per run, default 500]
// Native build; no log sink is installed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "bridge/bridge_client.hpp"
#include "bridge/server.hpp"
#include "bridge/ui_loop.hpp"

namespace {

using namespace dunmora;
using dunmora::bench::Clock;

struct Run {
    std::vector<double> ms;
    int failed = 0;
};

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

void print(const char* label, const Run& run) { bench::print_figures(label, run.ms, run.failed); }

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const char* idle_env = std::getenv("DUNMORA_BENCH_IDLE");
    const int idle_count = idle_env ? std::max(0, std::atoi(idle_env)) : 2000;
    bench::raise_descriptor_limit();
    testing::UiLoop ui;
    bridge::ServerOptions options;
    options.post_to_ui = [&ui](std::function<void()> task) { ui.post(std::move(task)); };
    options.dispatch = [](ipc::Invocation& call) {
        if (call.command != "echo") return false;
        call.reply(std::get<json::Value>(call.args));
        return true;
    };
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
    (void)connected_invokes(*page, std::min(count, 50));  // warm-up
    const auto alone = connected_invokes(*page, count);
    const auto alone_new = connecting_pages(server.port(), address->secret, count);
    print("connected page's invoke, alone:", alone);
    print("page connecting and invoking, alone:", alone_new);

    Run busy, busy_new;
    bench::FloodFigures flood_figures;
    {
        testing::ConnectionFlood flood(server.port(), static_cast<std::size_t>(idle_count), "");
        bench::wait_for_cycling(flood, 32);
        const auto flood_start = Clock::now();
        const auto closed_before = flood.closed_by_server();
        busy = connected_invokes(*page, count);
        busy_new = connecting_pages(server.port(), address->secret, count);
        flood_figures = bench::flood_figures(flood, closed_before, flood_start);
    }
    char label[96];
    std::snprintf(label, sizeof label, "connected page, %d idle cycling:", idle_count);
    print(label, busy);
    std::snprintf(label, sizeof label, "page connecting, %d idle cycling:", idle_count);
    print(label, busy_new);
    bench::print_flood(flood_figures, 32);
    bench::print_differences("connected page's invoke", alone.ms, busy.ms);
    bench::print_differences("page connecting and invoking", alone_new.ms, busy_new.ms);
    return 0;
}
