// Trimming a thread's stack on the real system: under Wine a new thread's start leaves about
// 1 MB of its stack resident; after the trim the thread costs the working set a few pages, and
// the frames above the trimming call keep their contents while the stack below stays usable.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/windows/stack.hpp"

namespace dunmora::platform::windows {
namespace {

std::size_t working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

// The working set `count` threads add while they wait, each having trimmed its stack or not.
std::size_t growth_per_thread(int count, bool trim) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> waiting{0};
    const std::size_t before = working_set();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            if (trim) trim_thread_stack();
            waiting.fetch_add(1);
            WaitForSingleObject(release, INFINITE);
        });
    const auto deadline = GetTickCount64() + 10'000;
    while (waiting.load() < count && GetTickCount64() < deadline) Sleep(1);
    const std::size_t after = working_set();
    SetEvent(release);
    for (auto& t : threads) t.join();
    CloseHandle(release);
    EXPECT_EQ(waiting.load(), count) << "the threads did not start";
    return after > before ? (after - before) / count : 0;
}

TEST(ThreadStackTrim, AWaitingThreadCostsTheWorkingSetAFewPagesOnly) {
    const std::size_t untrimmed = growth_per_thread(4, false);
    const std::size_t trimmed = growth_per_thread(4, true);
    EXPECT_LT(trimmed, 256u * 1024) << "per thread: " << trimmed / 1024 << " KB trimmed, " << untrimmed / 1024
                                    << " KB untrimmed";
}

constexpr int kFrameBytes = 4096;

// Fills a frame per level with its own values, trims at the deepest level, and checks every
// frame on the way back: what lies above the trimming call is kept.
__attribute__((noinline)) bool frames_survive(int depth) {
    volatile unsigned char frame[kFrameBytes];
    for (int i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<unsigned char>(depth * 31 + i);
    bool below = true;
    if (depth > 0) below = frames_survive(depth - 1);
    else trim_thread_stack();
    for (int i = 0; i < kFrameBytes; ++i)
        if (frame[i] != static_cast<unsigned char>(depth * 31 + i)) return false;
    return below;
}

// Uses `depth` frames of fresh stack, writing and reading each.
__attribute__((noinline)) std::uint64_t use_stack(int depth) {
    volatile std::uint64_t frame[kFrameBytes / 8];
    for (int i = 0; i < kFrameBytes / 8; ++i) frame[i] = static_cast<std::uint64_t>(depth) * 1000 + i;
    std::uint64_t sum = depth > 0 ? use_stack(depth - 1) : 0;
    for (int i = 0; i < kFrameBytes / 8; ++i) sum += frame[i];
    return sum;
}

std::uint64_t expected_use(int depth) {
    std::uint64_t sum = 0;
    for (int d = 0; d <= depth; ++d)
        for (int i = 0; i < kFrameBytes / 8; ++i) sum += static_cast<std::uint64_t>(d) * 1000 + i;
    return sum;
}

TEST(ThreadStackTrim, FramesAboveTheCallKeepTheirContentsAndTheStackBelowStaysUsable) {
    bool survived = false;
    std::uint64_t used = 0;
    std::thread([&] {
        volatile unsigned char top[16 * 1024];
        for (std::size_t i = 0; i < sizeof top; ++i) top[i] = static_cast<unsigned char>(i * 7);
        survived = frames_survive(64);       // about 256 KB deep, trimmed at the bottom
        used = use_stack(300);               // about 1.2 MB of the trimmed stack again
        trim_thread_stack();                 // and once more from the top
        used += use_stack(300);
        for (std::size_t i = 0; i < sizeof top; ++i)
            if (top[i] != static_cast<unsigned char>(i * 7)) survived = false;
    }).join();
    EXPECT_TRUE(survived);
    EXPECT_EQ(used, 2 * expected_use(300));
}

}  // namespace
}  // namespace dunmora::platform::windows
