// The analytics side of the program's end, as a program of its own, against a service that
// accepts and never answers: the periodic delivery waits on it, then the final exit's flush
// (3 seconds) gives up, the plugin goes, and main returns into the static objects' teardown.
//   analytics_exit_probe.exe PORT LOGS_DIR
// Exit code 0; 3 when a thread of ours is still alive once the plugin is gone, 4 when the
// periodic delivery never took the first event, 2 for wrong arguments. It writes the
// performance counter at the start of main into LOGS_DIR\main-began.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "infra/analytics/plugin.hpp"
#include "log/panic.hpp"
#include "support/runtime_threads.hpp"

using namespace dunmora;

int main(int argc, char** argv) {
    // The moment main began, for the test's bound on what follows (a process start under Wine
    // is slow behind busy CPUs, and is not what the test is about).
    LARGE_INTEGER began{};
    QueryPerformanceCounter(&began);
    if (argc != 3) return 2;
    if (FILE* f = std::fopen((std::string(argv[2]) + "\\main-began").c_str(), "w")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(began.QuadPart));
        std::fclose(f);
    }
    log::install_panic_hook(argv[2]);
    infra::analytics::BuilderOptions options;
    options.host = std::string("http://127.0.0.1:") + argv[1];
    options.flush_interval = std::chrono::milliseconds(100);
    auto plugin = infra::analytics::build(infra::analytics::Builder(infra::analytics::build_app_key()).options(options));
    auto client = plugin->setup("1.0.1");
    if (!client->track_event("app_started", std::nullopt)) return 2;
    // The periodic run takes the event and then waits on the service.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client->dispatcher()->is_empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!client->track_event("app_exited", std::nullopt)) return 2;
    plugin->on_final_exit();
    client.reset();
    plugin.reset();
    if (const auto left = testing::runtime_thread_count(); left != 0) {
        std::fprintf(stderr, "%zu threads of ours are still alive\n", left);
        return 3;
    }
    return 0;
}
