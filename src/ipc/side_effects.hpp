// The shell's answer to a configuration edit the engine has applied: hotkeys, launch at
// login, the tray's language and its display check marks.
#pragma once

#include "config/config_op.hpp"
#include "desktop/config_side_effects.hpp"
#include "ipc/services.hpp"

namespace dunmora::ipc {

inline constexpr const char* kLogTarget = "dunmora_lib::ipc";

// In order, each step to its end before the next:
//   1. hotkeys_changed: unregister every shortcut (a failure is logged), then register the
//      configuration's bindings whatever that gave;
//   2. general_changed: switch launch at login to general.autostart (a failure is logged);
//      rebuild the tray menu when its label language differs, byte for byte, from
//      general.language (an unreadable tray state skips the rebuild; a failure is logged);
//   3. always: the displays submenu's check marks follow config.displays.
// Nothing reaches the caller: the command that applied the edit still answers its outcome.
class ShellConfigSideEffects final : public desktop::ConfigSideEffects {
public:
    explicit ShellConfigSideEffects(ShellHooks& shell) : shell_(shell) {}
    void apply_config_side_effects(const config::ConfigOpOutcome& outcome) override;

private:
    ShellHooks& shell_;
};

}  // namespace dunmora::ipc
