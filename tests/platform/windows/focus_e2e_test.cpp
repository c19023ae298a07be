// The whole chain on the real desktop: focus tracking feeds the engine, the engine commands
// the overlay host, and the overlays follow the focus; the reveal hook lifts the dimming.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "platform/windows/input_starters.hpp"
#include "platform/windows/starters.hpp"
#include "support/probe_process.hpp"

namespace dunmora::platform::windows {
namespace {

using namespace std::chrono_literals;
using testing::Probe;
using testing::wait_until;

std::wstring class_of(HWND hwnd) {
    wchar_t buffer[256];
    const int n = GetClassNameW(hwnd, buffer, 256);
    return n > 0 ? std::wstring(buffer, static_cast<std::size_t>(n)) : std::wstring();
}

// The window directly beneath `hwnd` is one of the overlays.
bool overlay_beneath(HWND hwnd) {
    HWND next = GetWindow(hwnd, GW_HWNDNEXT);
    return next && class_of(next) == L"DunmoraOverlay";
}

std::vector<HWND> overlay_windows() {
    std::vector<HWND> out;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid == GetCurrentProcessId() && class_of(hwnd) == L"DunmoraOverlay")
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

int highest_overlay_alpha() {
    int highest = -1;
    for (HWND hwnd : overlay_windows()) {
        BYTE alpha = 0;
        DWORD flags = 0;
        if (GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags)) highest = std::max<int>(highest, alpha);
    }
    return highest;
}

void send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ASSERT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
}

TEST(WineEndToEnd, TheOverlayFollowsTheFocusAndTheRevealModifierLiftsIt) {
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
    EXPECT_TRUE(wait_until([] { return highest_overlay_alpha() == 102; }, 2s));  // 40 % of 255

    // Hold Ctrl+Alt: the press is noticed at the next key event (here a repeat of Alt).
    send_key(VK_CONTROL, false);
    send_key(VK_MENU, false);
    send_key(VK_MENU, false);
    EXPECT_TRUE(wait_until([] { return highest_overlay_alpha() == 0; }, 2s)) << "the dimming was not lifted";
    send_key(VK_MENU, true);
    send_key(VK_CONTROL, true);
    EXPECT_TRUE(wait_until([] { return highest_overlay_alpha() == 102; }, 2s)) << "the dimming did not return";
}

}  // namespace
}  // namespace dunmora::platform::windows
