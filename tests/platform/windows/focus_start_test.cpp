// start_focus_tracking keeps one context per process; this program calls it twice. The
// program's threads of the engine's platform (focus tracking, reveal hook, overlay host) end
// when stopped.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/windows/focus_tracking.hpp"
#include "platform/windows/overlay_host.hpp"
#include "platform/windows/reveal_hook.hpp"
#include "support/log_capture.hpp"
#include "support/probe_process.hpp"
#include "support/runtime_threads.hpp"

namespace dunmora::platform::windows {
namespace {

using namespace std::chrono_literals;
using core::engine::EngineMessage;

// Waits until `wanted` focus events have arrived or the deadline has passed; the count seen.
int wait_for_focus_events(core::engine::EngineReceiver& receiver, int wanted, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int n = 0;
    while (n < wanted && std::chrono::steady_clock::now() < end) {
        if (auto message = receiver.recv_for(10ms))
            if (std::holds_alternative<core::engine::message::FocusEvent>(*message)) ++n;
    }
    return n;
}

// A Wine process's first window call (here RegisterClassW) starts the desktop process,
// explorer.exe /desktop, when none is running (it ends soon after the last program using the
// desktop, so between two test programs), and waits until that is idle: about 0.1 s on an
// idle machine, seconds behind busy CPUs. Made here, before the waits, so that they time the
// tracking threads and not the desktop's start.
void set_up_the_window_system() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FocusStartTestWarmUp";
    if (!RegisterClassW(&wc)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));  // a test before
    }
    HWND window = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    DestroyWindow(window);
}

TEST(WineFocusTracking, ASecondStartKeepsTheFirstContextAndStillStartsBothThreads) {
    set_up_the_window_system();
    const std::size_t before = testing::runtime_thread_count();
    testing::LogCapture logs;
    auto displays = std::make_shared<core::engine::SharedDisplays>();
    auto [first_sender, first] = util::make_channel<EngineMessage>();
    auto [second_sender, second] = util::make_channel<EngineMessage>();

    start_focus_tracking(first_sender, displays);
    ASSERT_TRUE(first.recv_for(5s));  // the first hook thread's sample before its message loop
    start_focus_tracking(second_sender, displays);

    const std::string expected = "ERROR dunmora_lib::platform::windows::focus: focus: start() called twice, second hook context dropped";
    EXPECT_TRUE(testing::wait_until(
        [&] {
            const auto lines = logs.lines();
            return std::count(lines.begin(), lines.end(), expected) == 1;
        },
        2s));
    // The second poll thread sends with the second sender, every 250 ms; the first call's
    // sender goes on carrying the first poll's samples (and both hook threads' first ones).
    EXPECT_EQ(wait_for_focus_events(second, 2, 10s), 2);
    EXPECT_EQ(wait_for_focus_events(first, 2, 10s), 2);
    // Both hook threads made a throttle window.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            const auto lines = logs.lines();
            return std::count(lines.begin(), lines.end(),
                              "INFO dunmora_lib::platform::windows::focus: focus hook: throttle window created") == 2;
        },
        5s))
        << ::testing::PrintToString(logs.lines());
    // The threads of both calls end when stopped.
    EXPECT_TRUE(stop_focus_tracking());
    EXPECT_EQ(testing::runtime_thread_count_settled(before), before);
}

// Each starter's threads run until their stop, which joins them: the program's threads are
// those of before the start again when it returns.
TEST(WineFocusTracking, ThePlatformThreadsOfTheEngineEndWhenStopped) {
    set_up_the_window_system();
    struct Case {
        const char* name;
        std::function<void(core::engine::EngineSender)> start;
        std::function<bool()> stop;
        std::size_t threads;  // while running
    };
    const std::vector<Case> cases = {
        {"focus tracking",
         [](core::engine::EngineSender sender) {
             start_focus_tracking(std::move(sender), std::make_shared<core::engine::SharedDisplays>());
         },
         stop_focus_tracking, 2},
        {"reveal hook",
         [](core::engine::EngineSender sender) {
             ASSERT_TRUE(start_reveal_hook(std::move(sender), std::make_shared<core::engine::SharedRevealModifier>()));
         },
         stop_reveal_hook, 1},
        {"overlay host", [](core::engine::EngineSender sender) { (void)spawn_overlay_host(std::move(sender)); },
         stop_overlay_hosts, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = testing::runtime_thread_count();
        ASSERT_NE(before, SIZE_MAX);
        auto [sender, receiver] = util::make_channel<EngineMessage>();
        c.start(sender);
        EXPECT_EQ(testing::runtime_thread_count_settled(before + c.threads, 5000ms), before + c.threads);
        EXPECT_TRUE(c.stop());
        EXPECT_EQ(testing::runtime_thread_count_settled(before), before);
        EXPECT_TRUE(c.stop()) << "nothing left to stop";
    }
}

}  // namespace
}  // namespace dunmora::platform::windows
