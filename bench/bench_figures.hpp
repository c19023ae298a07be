// The figures the connection benchmarks print: round-trip statistics, their differences, and
// how fast the idle connections of a flood cycled.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "support/connection_flood.hpp"

namespace dunmora::bench {

using Clock = std::chrono::steady_clock;

// The double representation keeps fractions of a millisecond, and the steady clock keeps changes
// to the system time out of the result.
inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double mean = 0, median = 0, p95 = 0, max = 0;
};

// Takes its own copy, so sorting leaves the caller's samples in their order. No samples give all
// zeros; the early return also keeps the indexing below valid.
inline Figures figures_of(std::vector<double> ms) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    f.mean = sum / static_cast<double>(ms.size());
    // With an even count this is the upper of the two middle values, not their average: 4 samples
    // give index 2, the third smallest.
    f.median = ms[ms.size() / 2];
    // Integer division picks an actual sample: 500 give index 475, while 20 or fewer give the
    // largest.
    f.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    f.max = ms.back();
    return f;
}

inline void print_figures(const char* label, const std::vector<double>& ms, int failed) {
    const auto f = figures_of(ms);
    std::printf("%-40s %4zu ok, %4d failed  mean %.3f ms  median %.3f ms  p95 %.3f ms  max %.3f ms\n", label,
                ms.size(), failed, f.mean, f.median, f.p95, f.max);
}

// The busy run against the one alone; the target is 100 ms at most, for the largest too.
inline void print_differences(const char* what, const std::vector<double>& alone, const std::vector<double>& busy) {
    if (busy.empty()) {
        std::printf("%s: no round trip succeeded during the flood\n", what);
        return;
    }
    // Each run is summarised first and the summaries subtracted, so trips are not paired and a
    // difference can be negative.
    const auto a = figures_of(alone), b = figures_of(busy);
    const double median = b.median - a.median, p95 = b.p95 - a.p95, max = b.max - a.max;
    std::printf("%s: the flood adds %.3f ms to the median, %.3f ms to p95, %.3f ms to the largest (%s 100 ms)\n",
                what, median, p95, max, std::max({median, p95, max}) <= 100.0 ? "within" : "over");
}

// Every idle connection takes a descriptor in this process.
inline void raise_descriptor_limit() {
#ifndef _WIN32
    rlimit files{};
    // Raising the soft limit as far as the hard one needs no privilege. If either call fails, the
    // old limit stays and the run goes on.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}

// Until the server has closed twice its cap of the flood's connections (30 s at most).
inline void wait_for_cycling(const testing::ConnectionFlood& flood, std::size_t cap) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Reaching the deadline is not reported; the caller simply continues.
    while (flood.closed_by_server() < 2 * cap && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct FloodFigures {
    std::uint64_t connected = 0, closed = 0, closed_during = 0;
    double seconds = 0;
};

// `closed_before` must be an earlier count from the same flood, read about when `start` was taken:
// 400 before and 1000 now give 600. A larger one would wrap the unsigned subtraction.
inline FloodFigures flood_figures(const testing::ConnectionFlood& flood, std::uint64_t closed_before,
                                  Clock::time_point start) {
    FloodFigures f;
    f.connected = flood.connected();
    f.closed = flood.closed_by_server();
    f.closed_during = f.closed - closed_before;
    f.seconds = ms_since(start) / 1000.0;
    return f;
}

// The rate uses only the closes within the timed span, and is 0 when no time passed.
inline void print_flood(const FloodFigures& f, std::size_t cap) {
    std::printf("idle connections: %llu made, %llu closed by the server (cap %zu); while timed: %llu closed in %.2f s "
                "(%.0f a second)\n",
                static_cast<unsigned long long>(f.connected), static_cast<unsigned long long>(f.closed), cap,
                static_cast<unsigned long long>(f.closed_during), f.seconds,
                f.seconds > 0 ? static_cast<double>(f.closed_during) / f.seconds : 0.0);
}

}  // namespace dunmora::bench
