// What the IPC commands need of the parts around them. The program wires the real ones
// (tray, hotkeys, launch at login, the MCP server, analytics, the Windows queries); tests
// pass fakes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "core/engine/handle.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::ipc {

// The shell's answer to a changed configuration: hotkeys, launch at login, tray menu.
class ShellHooks {
public:
    virtual ~ShellHooks() = default;
    // Removes every registered global shortcut.
    virtual util::Status unregister_all_hotkeys() = 0;
    // Registers the configuration's hotkeys; failures are logged by the shell.
    virtual void register_hotkeys(const config::AppConfig& config) = 0;
    // Switches launch at login on or off.
    virtual util::Status set_autostart(bool enabled) = 0;
    // The language code the tray labels were last built in; nothing when the tray state
    // cannot be read (its lock is poisoned).
    virtual std::optional<std::string> tray_label_language() = 0;
    // Rebuilds the tray menu in the configuration's language.
    virtual util::Status rebuild_tray_menu() = 0;
    // The displays submenu's check marks follow config.displays.
    virtual void sync_display_checks(const config::AppConfig& config) = 0;
};

// The MCP server's two commands.
class McpCommands {
public:
    virtual ~McpCommands() = default;
    // The `McpStatus` JSON object, or the engine's error text.
    virtual util::Expected<json::Value> mcp_status(const core::engine::EngineHandle& engine) = 0;
    // The new token, or the engine's / the operation's / the server's error text.
    virtual util::Expected<std::string> mcp_rotate_token(const core::engine::EngineHandle& engine) = 0;
};

// The usage-analytics switch in the settings store.
class AnalyticsSwitch {
public:
    virtual ~AnalyticsSwitch() = default;
    virtual bool is_analytics_enabled() = 0;
    virtual util::Status set_analytics_enabled(bool enabled) = 0;
};

// The Windows queries behind the two asynchronous commands; they block and run on the
// worker pool, never on the UI thread.
struct PlatformQueries {
    // Running applications' process names, sorted, each once.
    std::function<std::vector<std::string>()> collect_running_apps;
    // For each distinct name, a "data:image/png;base64,..." address or nothing.
    std::function<std::map<std::string, std::optional<std::string>>(const std::vector<std::string>& names)> get_app_icons;
};

}  // namespace dunmora::ipc
