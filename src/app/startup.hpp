// The program's start: the plugin chain of the desktop layer, the setup sequence that runs
// once the UI loop is ready, and what a later start's arguments do. The order and the
// failure rules live here; the desktop layer supplies each step (Windows: the real ones,
// tests: recorders).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance_message.hpp"
#include "config/types.hpp"
#include "core/engine/handle.hpp"
#include "core/engine/types.hpp"
#include "util/expected.hpp"

namespace dunmora::app {

// Log target of the setup's own lines.
inline constexpr const char* kLogTarget = "dunmora_lib";

// The desktop layer's plugins, started in this order. The single-instance guard comes first,
// so a later start ends before anything else starts in its process.
enum class Plugin {
    SingleInstance,
    DeepLinks,
    Logging,
    Opener,
    Process,
    Store,
    GlobalShortcuts,
    LaunchAtLogin,
    Updater,
    Dialogs,
    Notifications,
    Analytics,
};
inline constexpr std::array<Plugin, 12> kPluginChain{
    Plugin::SingleInstance, Plugin::DeepLinks, Plugin::Logging,       Plugin::Opener,
    Plugin::Process,        Plugin::Store,     Plugin::GlobalShortcuts, Plugin::LaunchAtLogin,
    Plugin::Updater,        Plugin::Dialogs,   Plugin::Notifications, Plugin::Analytics,
};
std::string_view plugin_name(Plugin plugin);

enum class PluginStart {
    Started,
    EndProcess,  // the single-instance guard handed this start's arguments to the running instance
};

// The steps of the setup sequence, in the order run_setup calls them.
class SetupSteps {
public:
    virtual ~SetupSteps() = default;
    // 1. fault log
    virtual std::filesystem::path logs_dir() = 0;
    virtual void install_panic_hook(const std::filesystem::path& logs_dir) = 0;
    // 2. one-time clean-ups
    virtual void clean_updater_temp() = 0;
    virtual void clean_temp_dir() = 0;
    virtual void clean_app_tmp() = 0;
    // 3.
    virtual void spawn_temp_cleanup_thread() = 0;
    // 4. first log retention (the logs folder computed again)
    virtual void clean_old_logs(const std::filesystem::path& logs_dir) = 0;
    // 5.
    virtual void spawn_log_retention_thread() = 0;
    // 6. icon of window "main"; failures are ignored silently
    virtual void set_main_window_icon() = 0;
    // 7. never fails: defaults stand in for a missing or unreadable store
    virtual config::AppConfig load_config() = 0;
    // 8. launch at login follows the configuration
    virtual util::Status set_autostart(bool enabled) = 0;
    // 9.
    virtual util::Expected<core::engine::EngineHandle> spawn_engine(const config::AppConfig& config) = 0;
    // 10. closing window "main" only hides it
    virtual void install_main_window_close_handler() = 0;
    // 11. builds the tray and registers its shared state; an error ends the program
    virtual util::Status build_tray(const core::engine::EngineHandle& engine, const config::AppConfig& config,
                                    const core::engine::EngineSnapshot& snapshot) = 0;
    // 12.
    virtual void register_hotkeys(const core::engine::EngineHandle& engine, const config::AppConfig& config) = 0;
    // 13. the refresher starts from the current state, so its first refresh follows a change
    virtual void spawn_tray_refresher(const core::engine::EngineHandle& engine,
                                      const core::engine::EngineSnapshot& snapshot) = 0;
    // 14.
    virtual void register_engine_handle(const core::engine::EngineHandle& engine) = 0;
    // 15. the listener of the deep-link event; it stays for the life of the process
    virtual void listen_deep_links(std::function<void(std::string_view payload)> listener) = 0;
    // 16. this start's arguments, the program path first
    virtual std::vector<std::string> program_arguments() = 0;
    // 17.
    virtual void spawn_automation_ticker(const core::engine::EngineHandle& engine) = 0;
    // 18. starts the MCP server when the configuration enables it; then its state is registered
    virtual util::Status reconcile_mcp_server() = 0;
    virtual void register_mcp_state() = 0;
    // 19.
    virtual void track_app_started() = 0;
};

// Runs the setup sequence. Only a failed engine start or tray build stops it (that error is
// returned); a failed launch-at-login switch and a failed MCP reconcile are logged and the
// setup goes on. The first start's own links ("dunmora://..." arguments) are raised as the
// deep-link event as soon as its listener is in place.
util::Status run_setup(SetupSteps& steps);

// The setup as the UI loop runs it: run_setup, then `after` (the start-up decisions). Whatever
// stops it, a failed step or an exception out of any step or out of `after`, ends in `fatal`
// with "Failed to setup app: " and the failure's text; the program never goes on without its
// engine and tray.
void run_setup_task(SetupSteps& steps, const std::function<void()>& after,
                    const std::function<void(const std::string&)>& fatal);

// What the desktop layer does with a later start's arguments on the UI thread: its words go
// to on_second_instance; its links, once a deep-link listener is registered, are raised as
// the deep-link event.
void handle_second_start(const InstanceMessage& message, const std::optional<core::engine::EngineHandle>& engine,
                         const std::function<void(std::string_view payload)>& deep_link_listener);

}  // namespace dunmora::app
