// How long the overlay host takes from send_overlay_command(Dim) to the overlay's SetWindowPos
// being done, over 1,000 retargets between two foreign helper windows (run under Wine).
//
//   overlay_bench [HELPER_EXE]
//
// HELPER_EXE defaults to ..\tests\overlay_helper_window.exe beside this program. Both instants
// are read from the same steady clock: before the send on this thread, and right after the
// last SetWindowPos of the command on the host thread.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <vector>

#include "core/engine/messages.hpp"
#include "platform/overlay.hpp"
#include "platform/windows/displays.hpp"
#include "platform/windows/overlay_host.hpp"
#include "overlay_win_support.hpp"

namespace {

using namespace dunmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hand-over between the host thread, which writes count and stacked in the after_command hook, and
// the main thread, which waits on cv. Both fields are touched only under mutex.
struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;
    Clock::time_point stacked{};
};

// The rect is turned from edges into origin and size: 40, 60, 560, 460 gives a hole at 40, 60 of
// 520 by 400. It is read once per call, so a Dim kept for reuse fits only while its helper stays
// put.
platform::overlay::Dim dim_beneath(const testing::overlay_win::HelperWindow& w) {
    const RECT r = w.rect();
    platform::FocusGeometry g;
    g.holes = {{double(r.left), double(r.top), double(r.right - r.left), double(r.bottom - r.top)}};
    g.target_wid = w.id();
    return platform::overlay::Dim{g, true};
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's order alone. Needs at least one sample, since
// the mean divides by the count.
void report(const char* what, std::vector<Clock::duration> samples) {
    std::sort(samples.begin(), samples.end());
    // Picks by rank without interpolation: with 1,000 samples, 0.99 gives index 990. The min keeps
    // a q of 1 inside the vector.
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    const auto total = std::accumulate(samples.begin(), samples.end(), Clock::duration{});
    std::printf("%-34s n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms  mean %.3f ms\n", what, samples.size(),
                ms(at(0.5)), ms(at(0.99)), ms(samples.back()), ms(total / samples.size()));
}

}  // namespace

int main(int argc, char** argv) {
    platform::windows::declare_dpi_awareness();
    std::wstring helper = testing::beside_this_program(L"..\\tests\\overlay_helper_window.exe");
    if (argc > 1) {
        wchar_t path[MAX_PATH];
        MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, path, MAX_PATH);
        helper = path;
    }

    testing::overlay_win::HelperWindow left({40, 60, 560, 460}, 0xFF0000, L"OverlayBenchHelper", helper);
    testing::overlay_win::HelperWindow right({640, 60, 1160, 460}, 0xFFFFFF, L"OverlayBenchHelper", helper);
    if (!left.id() || !right.id()) {
        std::fprintf(stderr, "the helper windows did not start (%ls)\n", helper.c_str());
        return 1;
    }

    // Declared before the host, so it is destroyed after it on every return path; the hook holds a
    // reference to it.
    Done done;
    platform::windows::OverlayHostOptions options;
    options.after_command = [&](const platform::OverlayCommand& command, platform::SteadyInstant stacked) {
        // The ConfigureDisplays and SetIntensity commands sent below are not Dims and must not
        // count as answers.
        if (!std::holds_alternative<platform::overlay::Dim>(command)) return;
        {
            // Count and instant change together, so a waiter that sees the new count also reads
            // that command's instant.
            std::lock_guard lock(done.mutex);
            ++done.count;
            done.stacked = stacked;
        }
        done.cv.notify_all();
    };
    auto [sender, receiver] = util::make_channel<core::engine::EngineMessage>();
    auto host = platform::windows::OverlayHost::start(sender, std::move(options));
    if (!host->wait_ready(10s)) {
        std::fprintf(stderr, "the overlay host did not start\n");
        return 1;
    }

    std::vector<platform::DisplayOverlayConfig> settings;
    for (const auto& d : platform::windows::enumerate_displays()) settings.push_back({d, std::nullopt, {0, 0, 0}});
    std::printf("displays: %zu\n", settings.size());
    platform::send_overlay_command(host->handle(), platform::overlay::ConfigureDisplays{settings});
    platform::send_overlay_command(host->handle(), platform::overlay::SetIntensity{40});

    // One Dim: the time from just before the send to the host's last SetWindowPos for it.
    auto one = [&](const platform::overlay::Dim& dim) -> std::optional<Clock::duration> {
        // The count is taken before the send, so even an immediate answer is seen as new. The lock
        // is released again so that the hook can record while this thread is still sending.
        std::unique_lock lock(done.mutex);
        const std::size_t before = done.count;
        lock.unlock();
        const auto sent = Clock::now();
        platform::send_overlay_command(host->handle(), dim);
        lock.lock();
        // The predicate is tested before sleeping, so an answer that came before the wait is not
        // lost: with before at 7, a count of 8 returns at once.
        if (!done.cv.wait_for(lock, 5s, [&] { return done.count > before; })) return std::nullopt;
        // Uses the host's own instant, so the time this thread takes to wake up is not in the
        // figure.
        return done.stacked - sent;
    };

    const auto to_left = dim_beneath(left), to_right = dim_beneath(right);
    // Ends on i = 49, the left helper, so the first measured Dim, to the right one, is already a
    // real change of target.
    for (int i = 0; i < 50; ++i) one(i % 2 ? to_left : to_right);  // warm-up

    std::vector<Clock::duration> retargets, restacks;
    for (int i = 0; i < 1000; ++i) {
        auto d = one(i % 2 ? to_left : to_right);
        if (!d) {
            std::fprintf(stderr, "the host did not answer\n");
            return 1;
        }
        retargets.push_back(*d);
    }
    // The loop above ended on the left helper; this unmeasured switch makes every Dim below repeat
    // its predecessor.
    one(to_right);
    for (int i = 0; i < 1000; ++i) {
        auto d = one(to_right);  // the same target again: the quick path
        // An unanswered Dim is left out here rather than ending the run, so the printed n can be
        // below 1,000.
        if (d) restacks.push_back(*d);
    }
    report("retarget (full case, crossfade)", retargets);
    report("same target (quick path)", restacks);
    host->stop();

    // For comparison: one bare SetWindowPos of a layered popup of this thread beneath the
    // helpers in turn, the desktop's own share of the figures above.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OverlayBenchPlain";
    RegisterClassW(&wc);
    HWND plain = CreateWindowExW(0x080800A0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1280, 800, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    // A layered window stays invisible until its attributes are set; alpha 0 then keeps it fully
    // transparent while it is restacked.
    SetLayeredWindowAttributes(plain, 0, 0, LWA_ALPHA);
    std::vector<Clock::duration> bare;
    for (int i = 0; i < 1050; ++i) {
        const auto start = Clock::now();
        // The second argument is the window that plain goes directly beneath. The zero position
        // and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
        SetWindowPos(plain, i % 2 ? left.hwnd() : right.hwnd(), 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        const auto end = Clock::now();
        // Messages are drained after the end instant, so dispatching them is not timed.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        // The first 50 rounds are warm-up, which leaves 1,000 samples.
        if (i >= 50) bare.push_back(end - start);
    }
    report("bare SetWindowPos (no host)", bare);
    DestroyWindow(plain);
    // The target is only printed for the reader; the exit code does not depend on it.
    std::printf("target p99 <= 4 ms for retargets\n");
    return 0;
}
