// Global shortcuts with RegisterHotKey: registration, WM_HOTKEY to the handler, the release
// found by looking at the key, removal, and the shell's hotkeys on top.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "desktop/windows/global_shortcuts.hpp"
#include "shell/hotkeys.hpp"
#include "shell/shell_fakes.hpp"
#include "shell/windows/pump.hpp"
#include "support/log_capture.hpp"

namespace dunmora::desktop::windows {
namespace {
namespace cmd = core::engine::cmd;

std::shared_ptr<HotkeyWindow> make_window() {
    auto window = HotkeyWindow::create();
    EXPECT_TRUE(window) << (window ? "" : window.error());
    return window ? *window : nullptr;
}

TEST(HotkeyWindowWin, PressThenReleaseReachTheHandler) {
    auto window = make_window();
    ASSERT_TRUE(window);
    std::vector<ShortcutState> states;
    ASSERT_TRUE(window->register_shortcut("Control+Alt+Shift+F9", [&](ShortcutState s) { states.push_back(s); }));
    const auto ids = window->registered_ids();
    ASSERT_EQ(ids.size(), 1u);
    // The key is not down: the first look after the press finds it released.
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[0]), 0);
    ASSERT_TRUE(testing::pump_until([&] { return states.size() >= 2; }));
    EXPECT_EQ(states, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST(HotkeyWindowWin, RefusalsAndRemoval) {
    auto window = make_window();
    ASSERT_TRUE(window);
    int presses = 0;
    auto count = [&](ShortcutState s) {
        if (s == ShortcutState::Pressed) ++presses;
    };
    auto bad = window->register_shortcut("Control+Nonsense", count);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    ASSERT_TRUE(window->register_shortcut("Control+Alt+Shift+F10", count));
    auto twice = window->register_shortcut("Control+Alt+Shift+F10", count);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().rfind("RegisterHotKey failed: ", 0), 0u) << twice.error();
    const auto ids = window->registered_ids();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(window->unregister_all());
    EXPECT_TRUE(window->registered_ids().empty());
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[0]), 0);
    bool drained = false;
    PostMessageW(window->window(), WM_NULL, 0, 0);
    testing::pump_until([&] { return drained = true; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(drained);
    EXPECT_EQ(presses, 0);
    // The shortcut is free again.
    EXPECT_TRUE(window->register_shortcut("Control+Alt+Shift+F10", count));
}

TEST(HotkeyWindowWin, RegistrationFromAnotherThreadRunsOnTheWindowsThread) {
    auto window = make_window();
    ASSERT_TRUE(window);
    std::atomic<bool> done{false};
    util::Status result = util::fail("not run");
    std::thread other([&] {
        result = window->register_shortcut("Control+Alt+Shift+F11", [](ShortcutState) {});
        done = true;
    });
    ASSERT_TRUE(testing::pump_until([&] { return done.load(); }));
    other.join();
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(window->registered_ids().size(), 1u);
}

TEST(HotkeyWindowWin, TheShellsRevealHotkeySendsPressAndRelease) {
    auto window = make_window();
    ASSERT_TRUE(window);
    testing::EngineProbe engine;
    auto config = config::default_config();
    config.general.reveal_modifier = "Custom";
    config.hotkeys = {
        config::HotkeyBinding{config::hotkey::TempReveal{}, "Control+Alt+Shift+F12", true},
        config::HotkeyBinding{config::hotkey::Toggle{}, "Control+Alt+Shift+Bogus", true},
        config::HotkeyBinding{config::hotkey::IntensityUp{}, "Control+Alt+Shift+F8", true},
    };
    testing::LogCapture logs;
    shell::register_hotkeys(*window, *engine.handle, config);
    const auto ids = window->registered_ids();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].rfind("WARN dunmora_lib::hotkeys: hotkey 'Control+Alt+Shift+Bogus' not registered: ", 0), 0u)
        << logs.lines()[0];
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[0]), 0);
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[1]), 0);
    std::vector<core::engine::EngineCommand> commands;
    ASSERT_TRUE(testing::pump_until([&] {
        for (auto& c : engine.commands()) commands.push_back(c);
        return commands.size() >= 3;
    }));
    EXPECT_EQ(commands, (std::vector<core::engine::EngineCommand>{cmd::Reveal{true}, cmd::AdjustIntensity{5},
                                                                  cmd::Reveal{false}}));
}

}  // namespace
}  // namespace dunmora::desktop::windows
