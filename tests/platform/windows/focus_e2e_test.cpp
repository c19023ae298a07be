// The whole chain on the real desktop: focus tracking feeds the engine, the engine commands
// the overlay host, and the overlays follow the focus; the reveal hook lifts the dimming.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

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
// hidden until its first use, and once faded out stays where it was).
bool overlay_beneath(HWND hwnd) {
    HWND next = testing::visible_below(hwnd);
    return next && testing::class_of(next) == testing::kOverlayClass;
}

// The alpha of the overlay beneath `hwnd`; -1 when none lies there.
int alpha_beneath(HWND hwnd) { return overlay_beneath(hwnd) ? testing::alpha_of(testing::visible_below(hwnd)) : -1; }

int highest_overlay_alpha() { return testing::highest_overlay_alpha(true); }

// The dimming has settled beneath `hwnd`: the overlay directly beneath it is at 40 % (102 of
// 255) and no overlay shows more.
bool settled_beneath(HWND hwnd) { return alpha_beneath(hwnd) == 102 && highest_overlay_alpha() == 102; }

// What a failed wait for `hwnd` (called `name`) saw.
std::string state_beneath(HWND hwnd, const char* name) {
    return fmt::format("alpha beneath {0} {1}, highest overlay alpha {2}, {0} in front: {3}, overlay beneath {0}: {4}",
                       name, alpha_beneath(hwnd), highest_overlay_alpha(), GetForegroundWindow() == hwnd,
                       overlay_beneath(hwnd));
}

long long ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

void send_key(WORD vk, bool up) { ASSERT_TRUE(testing::send_key(vk, up)); }

TEST(WineEndToEnd, TheOverlayFollowsTheFocusAndTheRevealModifierLiftsIt) {
    testing::LogsOnFailure logs;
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

    // The first two retargets show each window of the pair for the first time: the first Dim
    // shows the second window beneath A, the move to B the first one beneath B. A first show
    // maps and paints a window the size of the display on the overlay host's thread, which
    // under Wine costs about 20 ms on an idle machine and 0.5 to 1.2 s on two saturated CPUs;
    // neither fade advances meanwhile. They are waited for with the set-up's bound; the timed
    // move below is one between two shown windows, as every retarget after these two is.
    // (Under Wine only the poll reports focus.)
    ASSERT_TRUE(wait_until([&] { return overlay_beneath(a->window()); }, 5s));
    ASSERT_TRUE(b->front());
    ASSERT_TRUE(wait_until([&] { return settled_beneath(b->window()); }, 5s))
        << "the dimming did not settle beneath B; " << state_beneath(b->window(), "B");

    ASSERT_TRUE(a->front());
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return overlay_beneath(a->window()); }, 1000ms))
        << "the overlay did not move beneath A within 1 s";
    std::printf("overlay beneath the new focus after %lld ms\n", ms_since(moved));
    const auto settling = std::chrono::steady_clock::now();
    const bool settled = wait_until([&] { return settled_beneath(a->window()); }, 2s);
    EXPECT_TRUE(settled) << "the dimming did not settle beneath A; " << state_beneath(a->window(), "A");
    if (settled) std::printf("dimming settled beneath A after %lld ms\n", ms_since(settling));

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
