// Costs of focus tracking on the real desktop (run under Wine in this project):
//   1. one full sample with 50 windows of another program on the desktop (median, 99th
//      percentile, mean over many passes), with nothing known beforehand and as a focus route
//      takes it, beside its floor measured in the same rounds: the bare enumeration of the
//      same windows with one rectangle query each;
//   2. the CPU time of the 250 ms poll loop while nothing changes, over 60 s by default.
// Prints figures only.
//
//   focus_bench [--windows N] [--passes N] [--idle-seconds S]   (defaults 50, 2000, 60)
// The program starts itself a second time with "--host-windows N" to own the windows.
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/loop.hpp"
#include "core/engine/messages.hpp"
#include "platform/focus_poll.hpp"
#include "platform/focus_throttle.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/displays.hpp"
#include "platform/windows/focus_tracking.hpp"
#include "support/probe_process.hpp"

namespace {

using namespace dunmora;
using Clock = std::chrono::steady_clock;

// Child mode: N visible top-level windows, the first in front, until standard input ends.
int host_windows(int count) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = L"DunmoraBenchWindow";
    RegisterClassW(&wc);
    HWND first = nullptr;
    for (int i = count - 1; i >= 0; --i) {
        HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP | WS_VISIBLE, 20 + 10 * (i % 40),
                                    20 + 8 * (i % 40), 320, 240, nullptr, nullptr, wc.hInstance, nullptr);
        if (i == 0) first = hwnd;
    }
    SetForegroundWindow(first);
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread([] {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        ExitProcess(0);
    }).detach();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

// The window host: this program again with "--host-windows N", once it said "ready"; it ends
// when its input ends.
std::unique_ptr<testing::ChildProcess> start_host(int count) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto child =
        testing::ChildProcess::start(L"\"" + std::wstring(self) + L"\" --host-windows " + std::to_wstring(count));
    if (!child || child->read_line(std::chrono::seconds(20)) != std::string("ready")) return nullptr;
    return child;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double filetime_seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

double thread_cpu_seconds(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
    return filetime_seconds(kernel) + filetime_seconds(user);
}

// A kind of pass, its times and thread CPU.
struct Series {
    explicit Series(const char* n) : name(n) {}
    const char* name;
    std::vector<double> times;
    double cpu = 0;
    double at(double q) const {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))];
    }
    double median() const { return at(0.5); }
};

BOOL CALLBACK rect_of_each(HWND window, LPARAM rects) noexcept {
    RECT r;
    if (GetWindowRect(window, &r)) ++*reinterpret_cast<int*>(rects);
    return TRUE;
}

std::size_t listed(const platform::FocusEvent& event) {
    const auto* w = std::get_if<platform::focus::Window>(&event);
    return w ? w->info.app_windows.size() + w->info.other_windows.size() + 1 : 0;
}

// Three kinds of pass, one of each in turn so that all three meet the same load:
//   floor: EnumWindows and one GetWindowRect per window, nothing else;
//   fresh: sample_foreground with nothing known beforehand (a new SystemDesktop);
//   route: the full sample of a focus route, whose ForegroundSampler knows the last pass.
void sample_cost(int passes) {
    const auto displays = platform::windows::enumerate_displays();
    {
        RECT r{};
        DWORD cloaked = 0;
        HWND fg = GetForegroundWindow();
        std::printf("DwmGetWindowAttribute on the foreground window: frame bounds hr=0x%08lx, cloaked hr=0x%08lx\n",
                    static_cast<unsigned long>(DwmGetWindowAttribute(fg, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)),
                    static_cast<unsigned long>(DwmGetWindowAttribute(fg, DWMWA_CLOAKED, &cloaked, sizeof cloaked)));
    }
    int rects = 0;
    platform::FocusEvent fresh_event, route_event;
    platform::windows::ForegroundSampler route;
    Series floor{"floor (EnumWindows + GetWindowRect each)"}, fresh{"sample_foreground, nothing known"},
        routed{"a route's full sample"};
    auto run = [](Series& series, bool keep, auto&& pass) {
        const double cpu_before = thread_cpu_seconds(GetCurrentThread());
        const auto start = Clock::now();
        pass();
        const auto took = Clock::now() - start;
        if (!keep) return;
        series.times.push_back(ms(took));
        series.cpu += thread_cpu_seconds(GetCurrentThread()) - cpu_before;
    };
    for (int i = -20; i < passes; ++i) {  // the first 20 rounds warm up
        const bool keep = i >= 0;
        run(floor, keep, [&] {
            rects = 0;
            EnumWindows(rect_of_each, reinterpret_cast<LPARAM>(&rects));
        });
        run(fresh, keep, [&] { fresh_event = platform::windows::sample_foreground(displays); });
        run(routed, keep, [&] { route_event = route.sample(displays); });
    }
    std::printf("%d rounds; the floor met %d windows; %zu candidate windows in the last event (%s), the route's %s\n",
                passes, rects, listed(fresh_event),
                std::holds_alternative<platform::focus::Window>(fresh_event) ? "Window" : "not Window",
                route_event == fresh_event ? "the same" : "DIFFERENT");
    for (Series* series : {&floor, &fresh, &routed}) {
        std::sort(series->times.begin(), series->times.end());
        double sum = 0;
        for (double t : series->times) sum += t;
        std::printf("  %-42s median %.3f ms, p99 %.3f ms, mean %.3f ms, min %.3f ms; thread CPU %.3f ms a pass\n",
                    series->name, series->median(), series->at(0.99), sum / passes, series->times.front(),
                    series->cpu * 1000.0 / passes);
    }
    std::printf("  a route's full sample / floor: %.2f (median), %.2f (thread CPU)\n", routed.median() / floor.median(),
                floor.cpu > 0 ? routed.cpu / floor.cpu : 0.0);
}

void poll_cpu(int seconds) {
    auto displays = std::make_shared<core::engine::SharedDisplays>(platform::windows::enumerate_displays());
    auto [sender, receiver] = util::make_channel<core::engine::EngineMessage>();
    std::atomic<HANDLE> poll_thread{nullptr};
    std::atomic<int> samples{0};
    std::thread poll([&, sender = std::move(sender)]() mutable {
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        poll_thread = self;
        // The same steps as the program's poll thread.
        platform::run_focus_poll(platform::FocusPollSteps{
            platform::windows::make_poll_sleep(),
            platform::windows::make_poll_sample(displays),
            [&](platform::FocusEvent event) {
                ++samples;
                return sender.send(core::engine::EngineMessage{core::engine::message::FocusEvent{std::move(event)}});
            },
        });
    });
    FILETIME c, e, k0, u0, k1, u1;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k0, &u0);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        while (receiver.try_recv()) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double thread_cpu = thread_cpu_seconds(poll_thread);
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k1, &u1);
    const double process_cpu = filetime_seconds(k1) + filetime_seconds(u1) - filetime_seconds(k0) - filetime_seconds(u0);
    { auto closing = std::move(receiver); }  // the engine ends: the poll ends after its next sample
    poll.join();
    CloseHandle(poll_thread.load());
    std::printf("poll loop (a full sample every tick) idle for %.1f s: %d events, thread CPU %.3f s = %.3f %% of one core "
                "(whole process %.3f s = %.3f %%; the wineserver's share not counted)\n",
                wall, samples.load(), thread_cpu, 100.0 * thread_cpu / wall, process_cpu, 100.0 * process_cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
    int windows = 50, passes = 2000, idle_seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--host-windows")) return host_windows(std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--windows")) windows = std::max(0, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--passes")) passes = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--idle-seconds")) idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    platform::windows::declare_dpi_awareness();
    std::unique_ptr<testing::ChildProcess> host;
    if (windows > 0 && !(host = start_host(windows))) {
        std::fprintf(stderr, "could not start the window host\n");
        return 1;
    }
    std::printf("%d windows of another program on the desktop\n", windows);
    sample_cost(passes);
    poll_cpu(idle_seconds);
    return 0;
}
