/*
 * Carries out the shell's part of a configuration change by passing each request on to the tray
 * functions, the shortcut service or the autostart service. ShellServices keeps what those calls
 * need, sharing the tray record, icon and services with their other holders. It adds no locking or
 * ordering of its own, so a caller that replaces hotkeys unregisters the old ones before
 * registering the new.
 */
#include "shell/shell_hooks.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "shell/hotkeys.hpp"
#include "shell/tray.hpp"

namespace dunmora::shell {

void apply_autostart(desktop::Autostart& autostart, bool enabled) {
    auto done = enabled ? autostart.enable() : autostart.disable();
    if (!done) log::warn(kSetupLogTarget, fmt::format("autostart apply failed: {}", done.error()));
}

ShellServices::ShellServices(core::engine::EngineHandle engine, SharedTrayItemsRef items,
                             std::shared_ptr<desktop::TrayIcon> icon,
                             std::shared_ptr<desktop::GlobalShortcuts> shortcuts,
                             std::shared_ptr<desktop::Autostart> autostart, std::string version)
    : engine_(std::move(engine)),
      items_(std::move(items)),
      icon_(std::move(icon)),
      shortcuts_(std::move(shortcuts)),
      autostart_(std::move(autostart)),
      version_(std::move(version)) {}

util::Status ShellServices::unregister_all_hotkeys() {
    return shortcuts_->unregister_all();
}

void ShellServices::register_hotkeys(const config::AppConfig& config) {
    // The shell:: prefix is needed: inside the class the plain name finds this method, which hides
    // the free function.
    shell::register_hotkeys(*shortcuts_, engine_, config);
}

util::Status ShellServices::set_autostart(bool enabled) {
    // Unlike apply_autostart, the error goes back to the caller and is not logged here.
    return enabled ? autostart_->enable() : autostart_->disable();
}

std::optional<std::string> ShellServices::tray_label_language() {
    return items_->label_language();
}

util::Status ShellServices::rebuild_tray_menu() {
    return shell::rebuild_tray_menu(*items_, engine_, *icon_, version_);
}

void ShellServices::sync_display_checks(const config::AppConfig& config) {
    shell::sync_display_checks(*items_, config.displays);
}

}  // namespace dunmora::shell
