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

// A failure is recorded here and handed on as null, because ASSERT macros cannot be used in a
// function that returns a value. Callers assert the pointer themselves.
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
    // WM_HOTKEY carries the registration's id in its WPARAM, so the test needs the id to post the
    // message itself instead of pressing keys.
    const auto ids = window->registered_ids();
    ASSERT_EQ(ids.size(), 1u);
    // The key is not down: the first look after the press finds it released.
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[0]), 0);
    // The posted message stands for the press alone. The release is found later by the window
    // itself, so messages must be pumped until both states are in.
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
    // The same combination a second time is refused by the system. Only the start of the error is
    // compared, since rfind(prefix, 0) == 0 means "starts with".
    auto twice = window->register_shortcut("Control+Alt+Shift+F10", count);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().rfind("RegisterHotKey failed: ", 0), 0u) << twice.error();
    // Taken before unregister_all(), which empties the list; the old id is needed below. The
    // single entry also shows that the two refused attempts left nothing registered.
    const auto ids = window->registered_ids();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(window->unregister_all());
    EXPECT_TRUE(window->registered_ids().empty());
    // The old id's WM_HOTKEY, then a marker behind it: posted messages come out in order, so
    // once the marker is taken the WM_HOTKEY has been dispatched.
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[0]), 0);
    // A thread message has no window, and DispatchMessageW would drop it unseen. That is why this
    // test has its own loop instead of pump_until, which dispatches everything it takes.
    constexpr UINT kMarker = WM_APP + 0x3A;
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0));
    bool marker_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!marker_seen && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        // The null window tells the marker from a window's own message with the same number.
        if (msg.hwnd == nullptr && msg.message == kMarker) marker_seen = true;
        else DispatchMessageW(&msg);
    }
    // Without the marker the loop ended on its deadline, and a count of zero presses would prove
    // nothing.
    ASSERT_TRUE(marker_seen);
    EXPECT_EQ(presses, 0);
    // The shortcut is free again.
    EXPECT_TRUE(window->register_shortcut("Control+Alt+Shift+F10", count));
}

TEST(HotkeyWindowWin, RegistrationFromAnotherThreadRunsOnTheWindowsThread) {
    auto window = make_window();
    ASSERT_TRUE(window);
    std::atomic<bool> done{false};
    // Starts as a failure, so that a registration that never ran cannot pass.
    util::Status result = util::fail("not run");
    std::thread other([&] {
        result = window->register_shortcut("Control+Alt+Shift+F11", [](ShortcutState) {});
        // Set after result is written: the test's thread reads result only once it has seen done
        // and joined, so the plain variable needs no lock.
        done = true;
    });
    // Pump first, join after: the registration is to run on this thread, and joining first would
    // keep this thread from taking the messages that bring it here.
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
    // Has to exist before register_hotkeys, which reports a refused hotkey only in the log.
    testing::LogCapture logs;
    shell::register_hotkeys(*window, *engine.handle, config);
    const auto ids = window->registered_ids();
    // Three bindings, the middle one unreadable: it is skipped with one warning, and the one after
    // it is still registered. The ids follow the order of the bindings, reveal first.
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].rfind("WARN dunmora_lib::hotkeys: hotkey 'Control+Alt+Shift+Bogus' not registered: ", 0), 0u)
        << logs.lines()[0];
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[0]), 0);
    PostMessageW(window->window(), WM_HOTKEY, static_cast<WPARAM>(ids[1]), 0);
    std::vector<core::engine::EngineCommand> commands;
    ASSERT_TRUE(testing::pump_until([&] {
        // commands() hands out what has come in since the last call, so the pieces are gathered
        // across the rounds.
        for (auto& c : engine.commands()) commands.push_back(c);
        return commands.size() >= 3;
    }));
    // Reveal{false} comes last because the release is found only by a later look at the key, after
    // both posted presses are handled. The release of the intensity hotkey sends nothing, hence
    // three commands and not four.
    EXPECT_EQ(commands, (std::vector<core::engine::EngineCommand>{cmd::Reveal{true}, cmd::AdjustIntensity{5},
                                                                  cmd::Reveal{false}}));
}

}  // namespace
}  // namespace dunmora::desktop::windows
