// Which hotkeys are registered with which handler, what the handlers send, the failure
// lines, launch at login and the shell's answer to a changed configuration.
#include <gtest/gtest.h>

#include "desktop/autostart.hpp"
#include "desktop/shortcut_hold.hpp"
#include "shell/hotkeys.hpp"
#include "shell/shell_hooks.hpp"
#include "shell/tray.hpp"
#include "shell_fakes.hpp"
#include "support/log_capture.hpp"

namespace dunmora::shell {
namespace {
namespace cmd = core::engine::cmd;
namespace hk = config::hotkey;
using core::engine::EngineCommand;
using desktop::ShortcutState;

// Follows stored hotkey bindings to the engine commands they cause, then tests the shell services
// around them. Bindings go through plan_hotkey on its own, or through register_hotkeys into a
// FakeShortcuts whose stored handlers the tests call by hand in place of key presses. What those
// handlers send is read back from the EngineProbe's channel, and failures are compared as whole
// log lines. The last test joins tray, shortcuts and autostart behind one hooks object and answers
// its configuration request from a thread.
config::HotkeyBinding binding(config::HotkeyAction action, std::string accelerator, bool enabled = true) {
    return {std::move(action), std::move(accelerator), enabled};
}

// Starts from the defaults, so the cases differ in the modifier alone. A missing modifier
// (nullopt) is a separate input from the stored text "Off".
config::GeneralConfig reveal(std::optional<std::string> modifier) {
    auto g = config::default_general_config();
    g.reveal_modifier = std::move(modifier);
    return g;
}

TEST(HotkeyPlan, Decisions) {
    const auto custom = reveal("Custom");
    const auto pair = reveal("Ctrl+Alt");
    const auto absent = reveal(std::nullopt);
    struct Case {
        config::HotkeyBinding binding;
        config::GeneralConfig general;
        HotkeyPlan plan;
    };
    // TempReveal is planned as Reveal only under "Custom"; with "Ctrl+Alt", "Off" or no modifier
    // it is skipped although its accelerator is usable. A disabled binding or a blank accelerator
    // is skipped too. U+3000 is not an ASCII space, so a blank check that knows ASCII alone would
    // fail that row.
    const Case cases[] = {
        {binding(hk::Toggle{}, "Control+Alt+D"), pair, hotkey_plan::Command{cmd::Toggle{}}},
        {binding(hk::IntensityUp{}, "Control+Alt+Up"), pair, hotkey_plan::Command{cmd::AdjustIntensity{5}}},
        {binding(hk::IntensityDown{}, "Control+Alt+Down"), pair, hotkey_plan::Command{cmd::AdjustIntensity{-5}}},
        {binding(hk::ActivateProfile{"p-7"}, "Alt+7"), pair, hotkey_plan::Command{cmd::ActivateProfile{"p-7"}}},
        {binding(hk::TempReveal{}, "Control+Space"), custom, hotkey_plan::Reveal{}},
        {binding(hk::TempReveal{}, "Control+Space"), pair, hotkey_plan::Skip{}},
        {binding(hk::TempReveal{}, "Control+Space"), absent, hotkey_plan::Skip{}},
        {binding(hk::TempReveal{}, "Control+Space"), reveal("Off"), hotkey_plan::Skip{}},
        {binding(hk::Toggle{}, "Control+Alt+D", false), pair, hotkey_plan::Skip{}},
        {binding(hk::Toggle{}, ""), pair, hotkey_plan::Skip{}},
        {binding(hk::Toggle{}, "   "), pair, hotkey_plan::Skip{}},
        {binding(hk::Toggle{}, "\u3000\t"), pair, hotkey_plan::Skip{}},  // Unicode white space
    };
    for (const auto& c : cases) EXPECT_EQ(plan_hotkey(c.binding, c.general), c.plan) << c.binding.accelerator;
}

// GoogleTest builds a new fixture for each test, so no registration or queued command carries
// over. The engine is not served here: commands stay in the channel until commands() takes them.
class Hotkeys : public ::testing::Test {
protected:
    testing::FakeShortcuts shortcuts;
    testing::EngineProbe engine;
    testing::LogCapture logs;
};

TEST_F(Hotkeys, RegistersUsableBindingsAsStoredAndLogsRefusals) {
    auto config = config::default_config();
    config.general.reveal_modifier = "Custom";
    // Of these six, three are registered, "Bogus+Key" is refused, and the empty and the disabled
    // one are never offered to the shortcuts.
    config.hotkeys = {
        binding(hk::Toggle{}, " Control+Alt+D "),
        binding(hk::IntensityUp{}, "Bogus+Key"),
        binding(hk::IntensityDown{}, "", true),
        binding(hk::TempReveal{}, "Control+Space"),
        binding(hk::ActivateProfile{"p1"}, "Alt+1", false),
        binding(hk::ActivateProfile{"p2"}, "Alt+2"),
    };
    shortcuts.refuse["Bogus+Key"] = "unknown key \"Bogus\"";
    register_hotkeys(shortcuts, *engine.handle, config);
    // The spaces around "Control+Alt+D" survive: the text is handed over as stored.
    // "Control+Space" and "Alt+2" come after the refused binding, so one refusal must not end the
    // loop.
    EXPECT_EQ(shortcuts.accelerators(), (std::vector<std::string>{" Control+Alt+D ", "Control+Space", "Alt+2"}));
    // Exactly one line: a skipped binding is no failure and is not logged.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "WARN dunmora_lib::hotkeys: hotkey 'Bogus+Key' not registered: unknown key \"Bogus\""}));
}

TEST_F(Hotkeys, HandlersSendOnPressAndRevealOnRelease) {
    auto config = config::default_config();
    config.general.reveal_modifier = "Custom";
    config.hotkeys = {binding(hk::IntensityUp{}, "Alt+Up"), binding(hk::TempReveal{}, "Control+Space"),
                      binding(hk::ActivateProfile{"p2"}, "Alt+2")};
    register_hotkeys(shortcuts, *engine.handle, config);
    // A later change of the configuration does not reach the registered handler.
    config.hotkeys[2].action = hk::ActivateProfile{"renamed"};
    // Pressed, released, pressed gives two AdjustIntensity{5} commands; the release sends nothing.
    shortcuts.handler("Alt+Up")(ShortcutState::Pressed);
    shortcuts.handler("Alt+Up")(ShortcutState::Released);
    shortcuts.handler("Alt+Up")(ShortcutState::Pressed);
    // Reveal is the one action here that needs both edges: the press sends true and the release
    // sends false.
    shortcuts.handler("Control+Space")(ShortcutState::Pressed);
    shortcuts.handler("Control+Space")(ShortcutState::Released);
    shortcuts.handler("Alt+2")(ShortcutState::Pressed);
    // The last command still carries "p2", so the handler must own its copy of the action and not
    // refer to the configuration.
    EXPECT_EQ(engine.commands(),
              (std::vector<EngineCommand>{cmd::AdjustIntensity{5}, cmd::AdjustIntensity{5}, cmd::Reveal{true},
                                          cmd::Reveal{false}, cmd::ActivateProfile{"p2"}}));
    EXPECT_TRUE(logs.lines().empty());
    // Handlers outlive the engine quietly.
    engine.receiver.reset();
    // With the receiver gone the send has nowhere to go. The check is that the call returns: an
    // exception or a crash here fails the test.
    shortcuts.handler("Alt+Up")(ShortcutState::Pressed);
}

TEST(ShortcutHold, ReportsEachPressOnceAndTheReleaseWhenTheKeyIsUp) {
    desktop::ShortcutHold hold;
    std::set<std::uint32_t> down = {0x20, 0x44};
    // Reads the set by reference, so erasing a key from `down` plays the part of letting it go.
    auto key_down = [&](std::uint32_t key) { return down.count(key) > 0; };
    EXPECT_TRUE(hold.press(1, 0x20));
    EXPECT_FALSE(hold.press(1, 0x20));  // key repeat while held
    EXPECT_TRUE(hold.press(2, 0x44));
    // Both keys are still down, so nothing is reported and both holds stay.
    EXPECT_TRUE(hold.poll(key_down).empty());
    down.erase(0x44);
    // Only key 0x44 is up, so poll returns its id 2 and drops that hold, while id 1 remains held.
    EXPECT_EQ(hold.poll(key_down), (std::vector<int>{2}));
    EXPECT_TRUE(hold.any_held());
    down.clear();
    EXPECT_EQ(hold.poll(key_down), (std::vector<int>{1}));
    EXPECT_FALSE(hold.any_held());
    EXPECT_TRUE(hold.press(1, 0x20));  // a new press after the release
    // Clearing forgets the hold without reporting it: key 0x20 is up, yet the next poll returns no
    // id 1.
    hold.clear();
    EXPECT_TRUE(hold.poll(key_down).empty());
}

// The path contains a space; without the quotes Windows could end the program name at
// "C:\Program".
TEST(Autostart, TheCommandIsTheQuotedPath) {
    EXPECT_EQ(desktop::autostart_command("C:\\Program Files\\dunmora\\dunmora.exe"),
              "\"C:\\Program Files\\dunmora\\dunmora.exe\"");
}

TEST(Autostart, ApplyAtStartLogsAFailure) {
    testing::LogCapture logs;
    testing::FakeAutostart autostart;
    apply_autostart(autostart, true);
    apply_autostart(autostart, false);
    // Both calls reached the fake and neither logged anything; only the failing third call below
    // adds a line.
    EXPECT_EQ(autostart.calls, (std::vector<std::string>{"enable", "disable"}));
    EXPECT_TRUE(logs.lines().empty());
    autostart.fail = true;
    apply_autostart(autostart, true);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN dunmora_lib: autostart apply failed: access denied"}));
}

TEST(ShellServices, WiresTheHooks) {
    testing::EngineProbe engine;
    auto config = config::default_config();
    config.general.language = "en";
    config.hotkeys = {binding(hk::Toggle{}, "Control+Alt+D")};
    // The engine answers with "de" while the tray is built from "en", so a change of language can
    // only come from a configuration fetched from the engine.
    engine.serve_config([&] {
        auto c = config;
        c.general.language = "de";
        return c;
    }());
    auto icon = std::make_shared<testing::FakeTrayIcon>();
    auto shortcuts = std::make_shared<testing::FakeShortcuts>();
    auto autostart = std::make_shared<testing::FakeAutostart>();
    // The tray comes first because the hooks take its items.
    auto items = build_tray(*icon, *engine.handle, config, {testing::display_info("D1")}, "1.0.1", TrayServices{});
    ASSERT_TRUE(items);
    ShellServices hooks(*engine.handle, *items, icon, shortcuts, autostart, "1.0.1");
    // The calls below go through the interface, as a holder of ipc::ShellHooks would make them.
    ipc::ShellHooks& shell = hooks;

    shell.register_hotkeys(config);
    EXPECT_EQ(shortcuts->accelerators(), (std::vector<std::string>{"Control+Alt+D"}));
    // The fake empties its list before it reports the failure, so the error and the empty list
    // below are both expected.
    shortcuts->fail_unregister = true;
    auto removed = shell.unregister_all_hotkeys();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "unregister refused");
    EXPECT_TRUE(shortcuts->registered.empty());

    ASSERT_TRUE(shell.set_autostart(true));
    EXPECT_TRUE(autostart->on);
    ASSERT_TRUE(shell.set_autostart(false));
    EXPECT_FALSE(autostart->on);

    EXPECT_EQ(shell.tray_label_language(), "en");
    ASSERT_TRUE(shell.rebuild_tray_menu());
    // The rebuild took the served configuration: the label language moves from "en" to "de", and
    // the quit row in the icon's menu has the German text.
    EXPECT_EQ(shell.tray_label_language(), "de");
    EXPECT_EQ(icon->row("quit")->text, "dunmora beenden");

    // Display checks follow the configuration passed in, not the served one, which does not have
    // D1 switched off by this test.
    auto off = config;
    off.displays = {testing::display_config("D1", false)};
    shell.sync_display_checks(off);
    EXPECT_FALSE(icon->row("display:D1")->checked);
}

}  // namespace
}  // namespace dunmora::shell
