// The whole chain on the real desktop: focus tracking feeds the engine, the engine commands
// the overlay host, and the overlays follow the focus; the reveal hook lifts the dimming.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "platform/windows/input_starters.hpp"
#include "platform/windows/starters.hpp"
#include "support/log_capture.hpp"
#include "support/probe_process.hpp"
#include "support/window_listing.hpp"

namespace dunmora::platform::windows {
namespace {

using namespace std::chrono_literals;
using testing::Probe;
using testing::wait_until;

// The shown window directly beneath `hwnd` is one of the overlays (the spare of a pair is
// hidden until its first use and may lie anywhere).
bool overlay_beneath(HWND hwnd) {
    HWND next = testing::visible_below(hwnd);
    return next && testing::class_of(next) == testing::kOverlayClass;
}

// The alpha of the overlay beneath `hwnd`; -1 when none lies there.
int alpha_beneath(HWND hwnd) { return overlay_beneath(hwnd) ? testing::alpha_of(testing::visible_below(hwnd)) : -1; }

int highest_overlay_alpha() { return testing::highest_overlay_alpha(true); }

void send_key(WORD vk, bool up) { ASSERT_TRUE(testing::send_key(vk, up)); }

// What the engine, the focus tracking and the overlay host logged, each line with its time in
// milliseconds since the test began: printed when the test failed, so that a failure shows
// where the chain stood.
class LogsOnFailure {
public:
    ~LogsOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        for (const auto& r : logs_.records())
            std::printf("%+7lld ms %s %s: %s\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(r.time - since_).count()),
                        std::string(log::level_name(r.level)).c_str(), r.target.c_str(), r.message.c_str());
    }

private:
    testing::LogCapture logs_;
    std::chrono::system_clock::time_point since_ = std::chrono::system_clock::now();
};

TEST(WineEndToEnd, TheOverlayFollowsTheFocusAndTheRevealModifierLiftsIt) {
    LogsOnFailure logs;
    auto a = Probe::start(L"--rect 100,100,400,300 --color CC3333");
    ASSERT_TRUE(a);
    auto b = Probe::start(L"--rect 600,200,400,300 --color 33CC33 --background");
    ASSERT_TRUE(b);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == a->window(); }, 5s));

    core::engine::PlatformStarters starters;
    add_overlay_starters(starters);
    add_input_starters(starters);
    auto engine = core::engine::spawn_engine(core::engine::EngineEnv{}, config::default_config(), starters);
    ASSERT_TRUE(engine) << engine.error();

    // The first samples put the overlays beneath A (under Wine only the poll reports focus).
    ASSERT_TRUE(wait_until([&] { return overlay_beneath(a->window()); }, 5s));

    ASSERT_TRUE(b->front());
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return overlay_beneath(b->window()); }, 1000ms))
        << "the overlay did not move beneath B within 1 s";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved);
    std::printf("overlay beneath the new focus after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(wait_until([&] { return alpha_beneath(b->window()) == 102 && highest_overlay_alpha() == 102; }, 2s))  // 40 % of 255
        << "the dimming did not settle beneath B; alpha beneath B " << alpha_beneath(b->window())
        << ", highest overlay alpha " << highest_overlay_alpha()
        << ", B in front: " << (GetForegroundWindow() == b->window()) << ", overlay beneath B: "
        << overlay_beneath(b->window());

    // Hold Ctrl+Alt: the press is noticed at the next key event (here a repeat of Alt).
    send_key(VK_CONTROL, false);
    send_key(VK_MENU, false);
    send_key(VK_MENU, false);
    EXPECT_TRUE(wait_until([] { return highest_overlay_alpha() == 0; }, 2s))
        << "the dimming was not lifted; highest overlay alpha " << highest_overlay_alpha();
    send_key(VK_MENU, true);
    send_key(VK_CONTROL, true);
    EXPECT_TRUE(wait_until([] { return highest_overlay_alpha() == 102; }, 2s))
        << "the dimming did not return; highest overlay alpha " << highest_overlay_alpha();
}

}  // namespace
}  // namespace dunmora::platform::windows
