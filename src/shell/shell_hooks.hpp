// The shell's side of a changed configuration, over the tray, the global shortcuts and
// launch at login; the IPC commands reach it as ipc::ShellHooks.
#pragma once

#include <memory>
#include <string>

#include "core/engine/handle.hpp"
#include "desktop/autostart.hpp"
#include "desktop/global_shortcuts.hpp"
#include "desktop/tray_icon.hpp"
#include "ipc/services.hpp"
#include "shell/tray_menu.hpp"

namespace dunmora::shell {

inline constexpr const char* kSetupLogTarget = "dunmora_lib";

// Enables or disables launch at login; a failure is logged as the warning
// "autostart apply failed: {error}" under the setup's target and is not returned.
void apply_autostart(desktop::Autostart& autostart, bool enabled);

class ShellServices final : public ipc::ShellHooks {
public:
    ShellServices(core::engine::EngineHandle engine, SharedTrayItemsRef items, std::shared_ptr<desktop::TrayIcon> icon,
                  std::shared_ptr<desktop::GlobalShortcuts> shortcuts, std::shared_ptr<desktop::Autostart> autostart,
                  std::string version);

    util::Status unregister_all_hotkeys() override;
    void register_hotkeys(const config::AppConfig& config) override;
    util::Status set_autostart(bool enabled) override;
    std::optional<std::string> tray_label_language() override;
    util::Status rebuild_tray_menu() override;
    void sync_display_checks(const config::AppConfig& config) override;

private:
    core::engine::EngineHandle engine_;
    SharedTrayItemsRef items_;
    std::shared_ptr<desktop::TrayIcon> icon_;
    std::shared_ptr<desktop::GlobalShortcuts> shortcuts_;
    std::shared_ptr<desktop::Autostart> autostart_;
    std::string version_;
};

}  // namespace dunmora::shell
