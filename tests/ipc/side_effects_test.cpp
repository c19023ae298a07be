// The shell's side effects of a configuration edit: which steps run, in which order, and
// what a failing step leaves to the others.
#include <gtest/gtest.h>

#include "config/defaults.hpp"
#include "ipc/side_effects.hpp"
#include "ipc_fakes.hpp"
#include "support/log_capture.hpp"

namespace dunmora::testing {
namespace {

// The defaults describe an edit that changes nothing the shell cares about, with the tray language
// equal to the configured one, so a row names only what differs. Designated initializers must
// follow the declaration order, so moving a field here breaks rows that use it.
struct Case {
    std::string name;
    bool hotkeys_changed = false;
    bool general_changed = false;
    std::string language = "en";                         // config.general.language
    std::optional<std::string> label_language = "en";    // what the tray was built in; none: unreadable
    std::optional<std::string> unregister_error{}, autostart_error{}, rebuild_error{};
    // Compared whole and in order, so a step that is extra, missing or moved fails the row.
    std::vector<std::string> calls{};
    std::vector<std::string> warnings{};
};

// The expected order is hotkeys, then autostart and the tray language, then the display checks.
// The display checks run in every row, even with both flags off, and a failed step becomes one
// warning without stopping those after it.
TEST(ShellConfigSideEffects, StepsFlagsAndFailures) {
    // A rebuild is expected when the tray language is readable and differs from the configured
    // text: "en-US" against "en" rebuilds, "de" against an unreadable state does not. The numbers
    // in the calls are list sizes, so "register_hotkeys 2" means the two hotkeys of the default
    // configuration.
    const std::vector<Case> cases = {
        {.name = "profile rename: only the display checks",
         .calls = {"sync_display_checks 1"}},
        {.name = "general change keeping the language",
         .general_changed = true,
         .calls = {"set_autostart true", "tray_label_language", "sync_display_checks 1"}},
        {.name = "language en to de",
         .general_changed = true,
         .language = "de",
         .calls = {"set_autostart true", "tray_label_language", "rebuild_tray_menu", "sync_display_checks 1"}},
        {.name = "a configured text other than its matched code rebuilds every time",
         .general_changed = true,
         .language = "en-US",
         .calls = {"set_autostart true", "tray_label_language", "rebuild_tray_menu", "sync_display_checks 1"}},
        {.name = "compared byte for byte",
         .general_changed = true,
         .language = "EN",
         .calls = {"set_autostart true", "tray_label_language", "rebuild_tray_menu", "sync_display_checks 1"}},
        {.name = "unreadable tray state: no rebuild",
         .general_changed = true,
         .language = "de",
         .label_language = std::nullopt,
         .calls = {"set_autostart true", "tray_label_language", "sync_display_checks 1"}},
        {.name = "hotkeys: unregister, then register",
         .hotkeys_changed = true,
         .calls = {"unregister_all_hotkeys", "register_hotkeys 2", "sync_display_checks 1"}},
        {.name = "a failed unregister-all still registers",
         .hotkeys_changed = true,
         .unregister_error = "not initialised",
         .calls = {"unregister_all_hotkeys", "register_hotkeys 2", "sync_display_checks 1"},
         .warnings = {"WARN dunmora_lib::ipc: unregister_all hotkeys failed: not initialised"}},
        {.name = "a failed launch-at-login change still checks the language",
         .general_changed = true,
         .language = "fr",
         .autostart_error = "access denied",
         .calls = {"set_autostart true", "tray_label_language", "rebuild_tray_menu", "sync_display_checks 1"},
         .warnings = {"WARN dunmora_lib::ipc: autostart apply failed: access denied"}},
        {.name = "a failed rebuild still syncs the checks",
         .general_changed = true,
         .language = "ja",
         .rebuild_error = "menu gone",
         .calls = {"set_autostart true", "tray_label_language", "rebuild_tray_menu", "sync_display_checks 1"},
         .warnings = {"WARN dunmora_lib::ipc: tray menu rebuild failed: menu gone"}},
        {.name = "both flags, every step failing",
         .hotkeys_changed = true,
         .general_changed = true,
         .language = "ko",
         .unregister_error = "a",
         .autostart_error = "b",
         .rebuild_error = "c",
         .calls = {"unregister_all_hotkeys", "register_hotkeys 2", "set_autostart true", "tray_label_language",
                   "rebuild_tray_menu", "sync_display_checks 1"},
         .warnings = {"WARN dunmora_lib::ipc: unregister_all hotkeys failed: a",
                      "WARN dunmora_lib::ipc: autostart apply failed: b",
                      "WARN dunmora_lib::ipc: tray menu rebuild failed: c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the effects run, so warnings of one row cannot count
        // for the next. A row without warnings thereby demands that nothing was captured.
        LogCapture logs;
        RecordingShell shell;
        shell.label_language = c.label_language;
        shell.unregister_error = c.unregister_error;
        shell.autostart_error = c.autostart_error;
        shell.rebuild_error = c.rebuild_error;

        config::ConfigOpOutcome outcome;
        // Starts from the defaults, then fixes the fields that show up in the expected calls, so
        // "set_autostart true" does not hang on the default value.
        outcome.config = config::default_config();
        outcome.config.general.autostart = true;
        outcome.config.general.language = c.language;
        // Exactly one display, which gives the "sync_display_checks 1" of every row.
        outcome.config.displays = {config::DisplayConfig{}};
        // The flags are set by hand and not worked out from the configuration, so a row can ask
        // for the hotkey steps although the hotkeys are still the defaults.
        outcome.hotkeys_changed = c.hotkeys_changed;
        outcome.general_changed = c.general_changed;

        ipc::ShellConfigSideEffects effects(shell);
        effects.apply_config_side_effects(outcome);
        EXPECT_EQ(shell.calls(), c.calls);
        EXPECT_EQ(logs.lines(), c.warnings);
    }
}

// Turning autostart off must reach the shell as a call of its own, not be skipped. Both edits go
// through one effects object and one shell, so the recorded calls add up to a single list.
TEST(ShellConfigSideEffects, LaunchAtLoginFollowsTheConfiguration) {
    RecordingShell shell;
    ipc::ShellConfigSideEffects effects(shell);
    config::ConfigOpOutcome outcome;
    // The defaults hold no displays, hence "sync_display_checks 0". Their language equals the "en"
    // that RecordingShell reports, so no rebuild appears in either half.
    outcome.config = config::default_config();
    outcome.general_changed = true;
    outcome.config.general.autostart = false;
    effects.apply_config_side_effects(outcome);
    outcome.config.general.autostart = true;
    effects.apply_config_side_effects(outcome);
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"set_autostart false", "tray_label_language",
                                                       "sync_display_checks 0", "set_autostart true",
                                                       "tray_label_language", "sync_display_checks 0"}));
}

}  // namespace
}  // namespace dunmora::testing
