// Focus-event handling in the engine: a FocusInfo as focus tracking sends it on a busy
// desktop (2 displays, 30 candidate windows, whole-app focus, 3 recent windows) and a stream
// that alternates between windows of different programs, so every event computes and sends
// a new geometry. The overlay queue is drained as the overlay host would drain it.
//
//   engine_bench [Google Benchmark flags]     e.g. --benchmark_min_time=0.2
// After the benchmark it runs 1e6 events (DUNMORA_BENCH_EVENTS overrides) and prints the
// events per second, the engine state's sizes and the process's resident memory before and
// after, which must not grow. No log sink is installed, as in a run without a log file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/defaults.hpp"
#include "core/clock.hpp"
#include "core/engine/focus.hpp"
#include "core/engine/state.hpp"

namespace {

using namespace dunmora;

config::AppConfig bench_config() {
    auto c = config::default_config();
    c.profiles[0].focus_mode = config::FocusMode::WholeApp;
    c.profiles[0].focus_limit = 3;
    c.rules = {{"r1", "notes", config::RuleType::DimExempt, true},
               {"r2", "player", config::RuleType::PauseWhenFrontmost, true}};
    return c;
}

std::vector<platform::DisplayInfo> bench_displays() {
    return {{"\\\\.\\DISPLAY1", {0, 0, 2560, 1440}, true, 1.0, std::nullopt},
            {"\\\\.\\DISPLAY2", {2560, 0, 1920, 1080}, false, 1.25, std::nullopt}};
}

// 30 candidate windows of 10 programs (3 each) spread over both displays; the focused
// window is window `focus_index` and its program's other windows are its app windows.
platform::FocusEvent bench_event(int focus_index) {
    std::vector<platform::WindowEntry> all;
    for (int i = 0; i < 30; ++i) {
        const int program = i / 3;
        const double x = (i % 2 == 0) ? 40.0 * i : 2560 + 30.0 * i;
        all.push_back({program == 4 ? "notes" : "program" + std::to_string(program),
                       {x, 20.0 * i, 900, 700}, static_cast<platform::WindowId>(0x10000 + i * 4), 1000 + program});
    }
    const auto& focused = all[static_cast<std::size_t>(focus_index)];
    platform::FocusInfo info;
    info.app = focused.app;
    info.pid = focused.pid;
    info.wid = focused.wid;
    info.frame = focused.frame;
    info.no_foreign_below = false;
    info.display_id = "\\\\.\\DISPLAY1";
    info.z_order.push_back(focused.wid);
    for (const auto& w : all) {
        if (w.wid == focused.wid) continue;
        (w.pid == focused.pid ? info.app_windows : info.other_windows).push_back(w);
        info.z_order.push_back(w.wid);
    }
    return platform::focus::Window{std::move(info)};
}

core::engine::EngineContext bench_engine() {
    auto ctx = core::engine::init_engine(bench_config(), platform::OverlayHandle{},
                                         std::make_shared<core::ManualClock>());
    ctx.displays = bench_displays();
    ctx.hidden = false;
    (void)ctx.overlay.drain();
    return ctx;
}

// Three programs in turn: every event changes the geometry.
std::vector<platform::FocusEvent> bench_stream() { return {bench_event(0), bench_event(7), bench_event(14), bench_event(7)}; }

void BM_FocusEvents(benchmark::State& state) {
    auto ctx = bench_engine();
    const auto stream = bench_stream();
    std::size_t i = 0;
    for (auto _ : state) {
        core::engine::on_focus_event(ctx, stream[i++ % stream.size()]);
        auto drained = ctx.overlay.drain();
        benchmark::DoNotOptimize(drained);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FocusEvents);

// Repeats of one situation, as the 250 ms poll sends them: suppressed before any command.
void BM_RepeatedFocusEvent(benchmark::State& state) {
    auto ctx = bench_engine();
    const auto event = bench_event(3);
    core::engine::on_focus_event(ctx, event);
    (void)ctx.overlay.drain();
    for (auto _ : state) core::engine::on_focus_event(ctx, event);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RepeatedFocusEvent);

struct Sizes {
    std::size_t recent = 0, holes = 0, queued = 0;
};

// The resident set in KiB from /proc/self/status; 0 where that is not available.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

Sizes sizes_of(const core::engine::EngineContext& ctx) {
    return {ctx.recent_windows.size(), ctx.last_geometry ? ctx.last_geometry->holes.size() : 0, ctx.overlay.queued()};
}

void run_stream(long events) {
    auto ctx = bench_engine();
    const auto stream = bench_stream();
    for (std::size_t i = 0; i < 1000; ++i) {
        core::engine::on_focus_event(ctx, stream[i % stream.size()]);
        (void)ctx.overlay.drain();
    }
    const auto before = sizes_of(ctx);
    const long rss_before = resident_kib();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < events; ++i) {
        core::engine::on_focus_event(ctx, stream[static_cast<std::size_t>(i) % stream.size()]);
        (void)ctx.overlay.drain();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = sizes_of(ctx);
    const long rss_after = resident_kib();
    std::printf("focus events: %ld in %.3f s = %.0f events/s (target >= 200000)\n", events, seconds,
                seconds > 0 ? static_cast<double>(events) / seconds : 0.0);
    std::printf("engine state before/after: recent_windows %zu/%zu, holes %zu/%zu, overlay queue %zu/%zu\n",
                before.recent, after.recent, before.holes, after.holes, before.queued, after.queued);
    std::printf("resident memory before/after: %ld/%ld KiB\n", rss_before, rss_after);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    long events = 1'000'000;
    if (const char* n = std::getenv("DUNMORA_BENCH_EVENTS")) events = std::strtol(n, nullptr, 10);
    run_stream(events);
    return 0;
}
