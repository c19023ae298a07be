// The parts the assembly holds, for the plugins and the platform that work with them. Touched
// on the UI thread only, except where noted.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly.hpp"
#include "app/program_app.hpp"
#include "bridge/server.hpp"
#include "config/types.hpp"
#include "core/engine/handle.hpp"
#include "desktop/store.hpp"
#include "desktop/ui_thread.hpp"
#include "infra/analytics/feedback_plugin.hpp"
#include "infra/analytics/plugin.hpp"
#include "ipc/commands.hpp"
#include "mcp/commands.hpp"
#include "mcp/server.hpp"
#include "shell/shell_hooks.hpp"
#include "shell/tray.hpp"

namespace dunmora::app {

// The way of a later start's message to the UI thread. The single-instance guard hands them
// in from its own thread as soon as it serves, which is before the UI exists and before the
// setup has registered the engine; until the UI has the setup queued they are kept (at most
// kMaxKept, the rest refused with a warning), then handled on the UI thread in their order,
// after the setup. Any thread.
class SecondStarts {
public:
    using Handler = std::function<void(InstanceMessage)>;
    static constexpr std::size_t kMaxKept = 16;

    void deliver(InstanceMessage message);
    // From now on each message goes to `handle` on `ui`; the kept ones first. Once.
    void open(std::shared_ptr<desktop::UiThread> ui, Handler handle);
    // The UI loop has ended: later messages are dropped, and the UI is let go here.
    void close();

private:
    void post(InstanceMessage message);  // mutex_ held, ui_ set

    std::mutex mutex_;
    bool closed_ = false;
    std::vector<InstanceMessage> kept_;
    std::shared_ptr<desktop::UiThread> ui_;
    Handler handle_;
};

struct Assembly::Parts {
    AssemblyPlatform* platform = nullptr;
    std::shared_ptr<desktop::UiThread> ui;
    std::shared_ptr<ProgramApp> app;
    std::shared_ptr<const desktop::Paths> paths;
    std::shared_ptr<desktop::StoreService> stores;
    std::shared_ptr<infra::analytics::AnalyticsClient> analytics;
    AppContext context;
    InstanceMessage start;
    std::vector<std::pair<log::Level, std::string>> early_logs;
    bool logging_started = false;

    std::optional<core::engine::EngineHandle> engine;
    std::function<void(std::string_view)> deep_link_listener;
    // Shared with the single-instance guard's thread.
    std::shared_ptr<SecondStarts> second_starts = std::make_shared<SecondStarts>();

    std::shared_ptr<infra::analytics::Plugin> analytics_plugin;
    std::shared_ptr<infra::analytics::TamoanalyticsClient> analytics_client;
    // The feedback window and the feedback commands of plugin "tamoanalytics".
    std::shared_ptr<infra::analytics::FeedbackWindows> feedback_windows;
    // At the program's end: closes the feedback window, waiting at most that long; true when
    // none is open or it closed in time.
    std::function<bool(std::chrono::milliseconds)> close_feedback_window;
    std::shared_ptr<infra::analytics::FeedbackCommands> feedback;
    std::shared_ptr<mcp::McpState> mcp_state;
    std::shared_ptr<mcp::McpCommandsImpl> mcp_commands;
    // Made once the engine handle is registered; IPC calls before that are not served.
    std::shared_ptr<ipc::CommandContext> commands;
    std::shared_ptr<ipc::WorkerPool> workers;
    std::shared_ptr<ipc::AnalyticsSwitch> analytics_switch;
    std::shared_ptr<desktop::PluginRouter> plugins = std::make_shared<desktop::PluginRouter>();
    std::unique_ptr<bridge::Server> bridge;
    std::optional<std::size_t> web_log_sink;
    std::shared_ptr<bridge::BrowserAppWindow> main_window;
    std::shared_ptr<desktop::TrayIcon> tray_icon;
    std::shared_ptr<desktop::GlobalShortcuts> shortcuts;
    std::shared_ptr<desktop::Autostart> autostart;
    shell::SharedTrayItemsRef tray_items;
    std::shared_ptr<shell::ShellServices> shell_hooks;

    // Window duties: the open-settings decision is taken once per run; "plugin:process|restart"
    // asks for a relaunch after the shutdown; the theme the page forced on its window.
    bool settings_decision_taken = false;
    std::optional<config::AppConfig> start_config;  // as the setup loaded it
    bool relaunch_requested = false;
    std::optional<std::string> forced_theme;
    // The tray asked for an update check while no page of window "main" was connected.
    bool tray_check_pending = false;

    // Whether a page of this window is connected now.
    bool page_connected(std::string_view label) const { return bridge && bridge->ipc_clients(label) > 0; }

    // Run at the shutdown's "stop the emitters" step, in the order added (plugins' threads).
    std::vector<std::function<void()>> stoppers;
    std::function<void(ShutdownStep)> shutdown_observer;

    // An exit asked for from another thread before the application existed.
    std::mutex exit_mutex;
    std::optional<int> pending_exit;

    void early_log(log::Level level, std::string text) {
        if (logging_started) log::write(level, kLogTarget, std::move(text));
        else early_logs.emplace_back(level, std::move(text));
    }
};

// The feedback window ("feedback-window", on the bridge's page) and the feedback commands,
// made into `p` before the window host starts: its feedback_windows, feedback and
// close_feedback_window.
std::shared_ptr<infra::analytics::FeedbackWindows> make_feedback(Assembly::Parts& p);

}  // namespace dunmora::app
