// The frame of the connection benchmarks: a client's round trips timed alone and while idle
// connections that never present a secret or token cycle, and the figures they print
// (round-trip statistics, what the flood adds, how fast the idle connections cycled).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "support/connection_flood.hpp"

namespace dunmora::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double mean = 0, median = 0, p95 = 0, max = 0;
};

inline Figures figures_of(std::vector<double> ms) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    f.mean = sum / static_cast<double>(ms.size());
    f.median = ms[ms.size() / 2];
    f.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    f.max = ms.back();
    return f;
}

inline void print_figures(const char* label, const std::vector<double>& ms, int failed) {
    const auto f = figures_of(ms);
    std::printf("%-48s %4zu ok, %4d failed  mean %.3f ms  median %.3f ms  p95 %.3f ms  max %.3f ms\n", label,
                ms.size(), failed, f.mean, f.median, f.p95, f.max);
}

// The busy run against the one alone; the target is 100 ms at most, for the largest too.
inline void print_differences(const char* what, const std::vector<double>& alone, const std::vector<double>& busy) {
    if (busy.empty()) {
        std::printf("%s: no round trip succeeded during the flood\n", what);
        return;
    }
    const auto a = figures_of(alone), b = figures_of(busy);
    const double median = b.median - a.median, p95 = b.p95 - a.p95, max = b.max - a.max;
    std::printf("%s: the flood adds %.3f ms to the median, %.3f ms to p95, %.3f ms to the largest (%s 100 ms)\n",
                what, median, p95, max, std::max({median, p95, max}) <= 100.0 ? "within" : "over");
}

// Every idle connection takes a descriptor in this process.
inline void raise_descriptor_limit() {
#ifndef _WIN32
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}

// Until the server has closed twice its cap of the flood's connections (30 s at most).
inline void wait_for_cycling(const testing::ConnectionFlood& flood, std::size_t cap) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (flood.closed_by_server() < 2 * cap && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct FloodFigures {
    std::uint64_t connected = 0, closed = 0, closed_during = 0;
    double seconds = 0;
};

inline FloodFigures flood_figures(const testing::ConnectionFlood& flood, std::uint64_t closed_before,
                                  Clock::time_point start) {
    FloodFigures f;
    f.connected = flood.connected();
    f.closed = flood.closed_by_server();
    f.closed_during = f.closed - closed_before;
    f.seconds = ms_since(start) / 1000.0;
    return f;
}

inline void print_flood(const FloodFigures& f, std::size_t cap) {
    std::printf("idle connections: %llu made, %llu closed by the server (cap %zu); while timed: %llu closed in %.2f s "
                "(%.0f a second)\n",
                static_cast<unsigned long long>(f.connected), static_cast<unsigned long long>(f.closed), cap,
                static_cast<unsigned long long>(f.closed_during), f.seconds,
                f.seconds > 0 ? static_cast<double>(f.closed_during) / f.seconds : 0.0);
}

// The round trips of one run: the times of those that succeeded, and how many failed.
struct Run {
    std::vector<double> ms;
    int failed = 0;
};

// A kind of round trip: its name and the function that makes `count` of them.
struct RoundTrip {
    const char* name;
    std::function<Run(int count)> run;
};

// `program [ROUND_TRIPS]` (500 by default) and DUNMORA_BENCH_IDLE (2,000 by default).
struct Settings {
    int count = 500;
    int idle = 2000;
};

inline Settings read_settings(int argc, char** argv) {
    Settings s;
    if (argc > 1) s.count = std::max(1, std::atoi(argv[1]));
    if (const char* idle = std::getenv("DUNMORA_BENCH_IDLE")) s.idle = std::max(0, std::atoi(idle));
    raise_descriptor_limit();
    return s;
}

// Each round trip alone, then again while `settings.idle` idle connections to 127.0.0.1:`port`
// cycle (the server's cap is `cap`); prints every run, the flood and the differences.
inline void compare_under_flood(const Settings& settings, std::uint16_t port, std::size_t cap,
                                const std::vector<RoundTrip>& trips) {
    std::vector<Run> alone, busy;
    for (const auto& trip : trips) alone.push_back(trip.run(settings.count));
    FloodFigures figures;
    {
        testing::ConnectionFlood flood(port, static_cast<std::size_t>(settings.idle), "");
        wait_for_cycling(flood, cap);
        const auto start = Clock::now();
        const auto closed_before = flood.closed_by_server();
        for (const auto& trip : trips) busy.push_back(trip.run(settings.count));
        figures = flood_figures(flood, closed_before, start);
    }
    for (std::size_t i = 0; i < trips.size(); ++i) {
        print_figures((std::string(trips[i].name) + ", alone:").c_str(), alone[i].ms, alone[i].failed);
        print_figures((std::string(trips[i].name) + ", " + std::to_string(settings.idle) + " idle cycling:").c_str(),
                      busy[i].ms, busy[i].failed);
    }
    print_flood(figures, cap);
    for (std::size_t i = 0; i < trips.size(); ++i) print_differences(trips[i].name, alone[i].ms, busy[i].ms);
}

}  // namespace dunmora::bench
