/*
 * Turns the configured hotkeys into global shortcuts in two steps. plan_hotkey decides from the
 * configuration alone what a binding is for, and register_hotkeys makes the matching handler and
 * registers it. The handlers own copies of the engine handle and the command, so they do not
 * depend on the configuration or the caller's handle staying alive.
 */
#include "shell/hotkeys.hpp"

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "log/log.hpp"
#include "util/text.hpp"

namespace dunmora::shell {
namespace cmd = core::engine::cmd;

HotkeyPlan plan_hotkey(const config::HotkeyBinding& binding, const config::GeneralConfig& general) {
    if (!binding.enabled || util::is_blank(binding.accelerator)) return hotkey_plan::Skip{};
    return std::visit(
        [&](const auto& action) -> HotkeyPlan {
            using A = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<A, config::hotkey::TempReveal>) {
                // Compares the normalised modifier, not the text as configured.
                if (config::normalize_reveal_modifier(general) != "Custom") return hotkey_plan::Skip{};
                return hotkey_plan::Reveal{};
            } else if constexpr (std::is_same_v<A, config::hotkey::Toggle>) {
                return hotkey_plan::Command{cmd::Toggle{}};
            } else if constexpr (std::is_same_v<A, config::hotkey::IntensityUp>) {
                return hotkey_plan::Command{cmd::AdjustIntensity{5}};
            } else if constexpr (std::is_same_v<A, config::hotkey::IntensityDown>) {
                return hotkey_plan::Command{cmd::AdjustIntensity{-5}};
            } else {
                // Takes whatever action has no branch above and reads its profile_id, so a new
                // action type without that member fails to compile here until it gets its own
                // branch.
                return hotkey_plan::Command{cmd::ActivateProfile{action.profile_id}};
            }
        },
        binding.action);
}

desktop::ShortcutHandler hotkey_command_handler(core::engine::EngineHandle engine,
                                                core::engine::EngineCommand command) {
    return [engine = std::move(engine), command = std::move(command)](desktop::ShortcutState state) {
        // The command is sent as a copy, because the handler runs again at the next press. The
        // result is dropped: a press the engine cannot take has no further effect.
        if (state == desktop::ShortcutState::Pressed) (void)engine.send_command(command);
    };
}

desktop::ShortcutHandler hotkey_reveal_handler(core::engine::EngineHandle engine) {
    // Both edges are sent, since the release is what ends the reveal.
    return [engine = std::move(engine)](desktop::ShortcutState state) {
        (void)engine.send_command(cmd::Reveal{state == desktop::ShortcutState::Pressed});
    };
}

void register_hotkeys(desktop::GlobalShortcuts& shortcuts, const core::engine::EngineHandle& engine,
                      const config::AppConfig& config) {
    for (const auto& binding : config.hotkeys) {
        const auto plan = plan_hotkey(binding, config.general);
        desktop::ShortcutHandler handler;
        if (std::holds_alternative<hotkey_plan::Reveal>(plan)) {
            handler = hotkey_reveal_handler(engine);
        } else if (const auto* command = std::get_if<hotkey_plan::Command>(&plan)) {
            handler = hotkey_command_handler(engine, command->command);
        } else {
            // A skipped binding never reaches the shortcut service, so its accelerator is not
            // claimed.
            continue;
        }
        auto registered = shortcuts.register_shortcut(binding.accelerator, std::move(handler));
        if (!registered)
            log::warn(kHotkeyLogTarget,
                      fmt::format("hotkey '{}' not registered: {}", binding.accelerator, registered.error()));
    }
}

}  // namespace dunmora::shell
