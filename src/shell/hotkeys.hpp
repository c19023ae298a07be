// The user's hotkeys as global shortcuts: which binding is registered with which handler,
// and what each handler sends the engine.
#pragma once

#include <string>
#include <variant>

#include "config/types.hpp"
#include "core/engine/handle.hpp"
#include "desktop/global_shortcuts.hpp"

namespace dunmora::shell {

inline constexpr const char* kHotkeyLogTarget = "dunmora_lib::hotkeys";

// What registration does with one binding.
namespace hotkey_plan {
struct Skip {
    bool operator==(const Skip&) const = default;
};
// The reveal handler: Reveal(true) on press, Reveal(false) on release.
struct Reveal {
    bool operator==(const Reveal&) const = default;
};
// The command handler: the command on press, nothing on release.
struct Command {
    core::engine::EngineCommand command;
    bool operator==(const Command&) const = default;
};
}  // namespace hotkey_plan
using HotkeyPlan = std::variant<hotkey_plan::Skip, hotkey_plan::Reveal, hotkey_plan::Command>;

// Disabled bindings and blank accelerators are skipped; a TempReveal binding is used only
// while the reveal modifier is "Custom".
HotkeyPlan plan_hotkey(const config::HotkeyBinding& binding, const config::GeneralConfig& general);

desktop::ShortcutHandler hotkey_command_handler(core::engine::EngineHandle engine,
                                                core::engine::EngineCommand command);
desktop::ShortcutHandler hotkey_reveal_handler(core::engine::EngineHandle engine);

// Registers every usable binding in list order, the accelerator text as stored. A refused
// one is logged as a warning "hotkey '{accelerator}' not registered: {error}" and the rest
// go on.
void register_hotkeys(desktop::GlobalShortcuts& shortcuts, const core::engine::EngineHandle& engine,
                      const config::AppConfig& config);

}  // namespace dunmora::shell
