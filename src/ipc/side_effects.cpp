/*
 * Carries an applied configuration edit over to the shell, using the outcome's flags to skip steps
 * it does not concern; failed steps are logged and the later ones still run.
 */
#include "ipc/side_effects.hpp"

#include <fmt/format.h>

#include "log/log.hpp"

namespace dunmora::ipc {

void ShellConfigSideEffects::apply_config_side_effects(const config::ConfigOpOutcome& outcome) {
    const config::AppConfig& config = outcome.config;

    if (outcome.hotkeys_changed) {
        // Clearing first keeps a shortcut that the edit removed or changed from staying registered
        // beside the new ones.
        if (auto removed = shell_.unregister_all_hotkeys(); !removed)
            log::warn(kLogTarget, fmt::format("unregister_all hotkeys failed: {}", removed.error()));
        shell_.register_hotkeys(config);
    }

    if (outcome.general_changed) {
        if (auto switched = shell_.set_autostart(config.general.autostart); !switched)
            log::warn(kLogTarget, fmt::format("autostart apply failed: {}", switched.error()));
        const auto label_language = shell_.tray_label_language();
        // Compares with the labels actually shown, so a general edit that leaves the language
        // alone does not rebuild the menu.
        if (label_language && *label_language != config.general.language) {
            if (auto rebuilt = shell_.rebuild_tray_menu(); !rebuilt)
                log::warn(kLogTarget, fmt::format("tray menu rebuild failed: {}", rebuilt.error()));
        }
    }

    shell_.sync_display_checks(config);
}

}  // namespace dunmora::ipc
