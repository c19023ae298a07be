// dunmora.exe: the desktop layer standing in for each plugin of the start-up chain, and the
// setup steps carried out with the real parts.
#include "desktop/windows/program.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/external.hpp"
#include "app/program_app.hpp"
#include "app/startup.hpp"
#include "core/engine/spawn.hpp"
#include "desktop/paths.hpp"
#include "desktop/store.hpp"
#include "desktop/ui_thread.hpp"
#include "desktop/windows/error_text.hpp"
#include "desktop/windows/single_instance.hpp"
#include "desktop/windows/url_scheme.hpp"
#include "infra/analytics/track.hpp"
#include "infra/log_retention.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "infra/temp_cleanup.hpp"
#include "infra/updater_clean.hpp"
#include "desktop/load_config.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "log/sinks.hpp"
#include "platform/windows/input_starters.hpp"
#include "platform/windows/starters.hpp"

#include "desktop/windows/autostart.hpp"
#include "desktop/windows/global_shortcuts.hpp"
#include "desktop/windows/tray_icon.hpp"
#include "platform/windows/icon.hpp"
#include "shell/hotkeys.hpp"
#include "shell/periodic.hpp"
#include "shell/shell_hooks.hpp"
#include "shell/tray.hpp"
#include "infra/icon_cache.hpp"
#include "ipc/commands.hpp"
#include "ipc/worker_pool.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/icon.hpp"
#include "bridge/browser_window.hpp"
#include "bridge/server.hpp"
#include "bridge/url_file.hpp"
#include "desktop/windows/browser_launcher.hpp"
#include "mcp/commands.hpp"
#include "mcp/server.hpp"
#include "infra/analytics/plugin.hpp"

namespace dunmora::desktop::windows {

namespace {

namespace engine = core::engine;
constexpr const char* kLogTarget = app::kLogTarget;

// Everything the program's parts share; touched on the UI thread only, except where noted.
struct Program {
    std::shared_ptr<UiThread> ui;
    std::shared_ptr<app::ProgramApp> app;
    std::shared_ptr<const Paths> paths;
    std::shared_ptr<StoreService> stores;
    std::shared_ptr<infra::analytics::AnalyticsClient> analytics;  // none until that plugin is built in
    std::unique_ptr<SingleInstance> instance;
    app::AppContext context;
    std::wstring exe_path;
    app::InstanceMessage start;

    // Shared state registered by the setup.
    std::optional<engine::EngineHandle> engine;
    std::function<void(std::string_view)> deep_link_listener;
    bool mcp_state_registered = false;

    std::shared_ptr<infra::analytics::Plugin> analytics_plugin;
    std::shared_ptr<infra::analytics::TamoanalyticsClient> analytics_client;
    std::shared_ptr<mcp::McpState> mcp_state;
    std::shared_ptr<mcp::McpCommandsImpl> mcp_commands;
    // Made once the engine handle is registered; IPC calls before that are not served.
    std::shared_ptr<ipc::CommandContext> commands;
    std::shared_ptr<ipc::AnalyticsSwitch> analytics_switch;
    std::unique_ptr<bridge::Server> bridge;
    std::shared_ptr<bridge::BrowserAppWindow> main_window;
    std::shared_ptr<NotifyTray> tray_icon;
    std::shared_ptr<HotkeyWindow> shortcuts;
    std::shared_ptr<RunKeyAutostart> autostart;
    shell::SharedTrayItemsRef tray_items;
    std::shared_ptr<shell::ShellServices> shell_hooks;
};

// Logs that cannot be written yet (before the logging plugin starts) wait here.
std::vector<std::pair<log::Level, std::string>> g_early_logs;

void early_log(log::Level level, std::string text) { g_early_logs.emplace_back(level, std::move(text)); }

[[maybe_unused]] std::string utf8(const std::wstring& w) { return utf16_to_utf8(w.c_str(), static_cast<int>(w.size())); }

[[noreturn]] void fatal(const std::string& message) {
    try {
        log::panic(message);
    } catch (...) {
        log::report_panic(std::current_exception(), "main");
    }
    ExitProcess(101);
}

// --- plugins ---------------------------------------------------------------------------

// The UI thread's loop window and the application handle over it: made only once this start
// is known to be the first, so that a later start ends without touching the window system.
void make_ui(Program& p) {
    p.ui = std::make_shared<UiThread>();
    p.app = std::make_shared<app::ProgramApp>(p.ui, [&p] {
        infra::analytics::track_app_event(p.stores.get(), p.analytics.get(), "app_exited");
    });
}

app::PluginStart start_single_instance(Program& p) {
    auto claimed = SingleInstance::claim();
    if (!claimed) {
        // Without the guard this start runs on its own; the failure goes to the log.
        early_log(log::Level::Error, "single instance unavailable: " + claimed.error());
        make_ui(p);
        return app::PluginStart::Started;
    }
    p.instance = std::move(*claimed);
    if (!p.instance->is_first()) {
        if (auto s = p.instance->forward(p.start); !s) {
            const std::string line = "dunmora: arguments not handed to the running instance: " + s.error() + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        }
        return app::PluginStart::EndProcess;
    }
    make_ui(p);
    auto ui = p.ui;
    Program* program = &p;
    auto served = p.instance->serve([ui, program](app::InstanceMessage message) {
        ui->post([program, message = std::move(message)] {
            app::handle_second_start(message, program->engine, program->deep_link_listener);
        });
    });
    if (!served) early_log(log::Level::Error, "single instance pipe unavailable: " + served.error());
    return app::PluginStart::Started;
}

void start_deep_links(Program& p) {
    for (const auto& scheme : p.context.deep_link_schemes)
        if (auto s = register_url_scheme(scheme, p.exe_path); !s)
            early_log(log::Level::Warn, fmt::format("deep link scheme \"{}\" not registered: {}", scheme, s.error()));
}

void start_logging(Program& p) {
    log::add_stdout_sink();
    if (auto dir = app_log_dir(*p.paths)) {
        if (auto s = log::add_file_sink(*dir / log::kLogFileName); !s)
            early_log(log::Level::Warn, "log file unavailable: " + s.error());
    } else {
        early_log(log::Level::Warn, "log folder unavailable: " + dir.error());
    }
    for (auto& [level, text] : g_early_logs) log::write(level, kLogTarget, std::move(text));
    g_early_logs.clear();
}

void start_store(Program& p) {
    auto dir = app_data_dir(*p.paths);
    if (!dir) log::error(kLogTarget, "application data folder unavailable: " + dir.error());
    p.stores = std::make_shared<StoreService>(dir ? *dir : std::filesystem::path("."));
}

void start_plugin(Program& p, app::Plugin plugin, app::PluginStart& result) {
    result = app::PluginStart::Started;
    switch (plugin) {
        case app::Plugin::SingleInstance: result = start_single_instance(p); return;
        case app::Plugin::DeepLinks: start_deep_links(p); return;
        case app::Plugin::Logging: start_logging(p); return;
        case app::Plugin::Store: start_store(p); return;
        case app::Plugin::GlobalShortcuts:
            if (auto s = HotkeyWindow::create()) p.shortcuts = *s;
            else log::error(kLogTarget, "global shortcuts unavailable: " + s.error());
            return;
        case app::Plugin::LaunchAtLogin:
            p.autostart = std::make_shared<RunKeyAutostart>(p.context.product_name, utf8(p.exe_path));
            return;
        case app::Plugin::Updater: log::debug(kLogTarget, "updater: nothing to do yet"); return;
        case app::Plugin::Analytics:
            p.analytics_plugin = infra::analytics::build(infra::analytics::application_builder());
            p.analytics_client = p.analytics_plugin->setup(p.context.version);
            p.analytics = std::make_shared<infra::analytics::ClientRecorder>(p.analytics_client);
            return;
        // Opened on demand by the front end and the tray; nothing to start.
        case app::Plugin::Opener:
        case app::Plugin::Process:
        case app::Plugin::Dialogs:
        case app::Plugin::Notifications: return;
    }
}

// --- window "main": the settings page served on the loopback interface -------------------

// The level numbers the settings window's console bridge reads (trace 1 ... error 5).
int web_log_level(log::Level level) {
    switch (level) {
        case log::Level::Trace: return 1;
        case log::Level::Debug: return 2;
        case log::Level::Info: return 3;
        case log::Level::Warn: return 4;
        case log::Level::Error: return 5;
    }
    return 3;
}

void start_window_host(Program& p) {
    bridge::ServerOptions options;
    Program* program = &p;
    options.dispatch = [program](ipc::Invocation& invocation) -> bool {
        if (program->commands && ipc::invoke_dispatch(*program->commands, invocation)) return true;
        if (program->analytics_plugin && program->analytics_plugin->dispatch(invocation)) return true;
        return false;
    };
    options.post_to_ui = [ui = p.ui](std::function<void()> task) { ui->post(std::move(task)); };
    auto server = bridge::Server::start(std::move(options));
    if (!server) {
        log::error(kLogTarget, "settings window unavailable: " + server.error());
        return;
    }
    p.bridge = std::move(*server);
    // Only when a test asked for it (DUNMORA_TEST_URL_FILE): where the settings page is.
    if (auto written = bridge::write_test_url_file(p.bridge->page_url()); !written)
        log::warn(kLogTarget, written.error());
    bridge::Server* bridge = p.bridge.get();
    p.app->set_event_sink([bridge](std::string_view event, std::string payload) { return bridge->emit(event, std::move(payload)); });
    auto profile = bridge::webview_profile_dir(*p.paths);
    p.main_window = std::make_shared<bridge::BrowserAppWindow>(make_browser_launcher(), p.bridge->page_url(),
                                                               profile ? *profile : std::filesystem::path("."));
    p.app->set_window_lookup([window = p.main_window](std::string_view label) -> std::shared_ptr<desktop::AppWindow> {
        return label == "main" ? window : nullptr;
    });
    // The third log target: the settings window's console. Sent from the UI thread, so that
    // the sink itself never waits or logs.
    log::add_line_sink([ui = p.ui, bridge](const log::Record& record, const std::string& line) {
        json::Value payload = json::Value::object();
        payload["level"] = web_log_level(record.level);
        payload["message"] = line;
        ui->post([bridge, text = json::to_compact_text(payload)]() mutable { (void)bridge->emit("log://log", std::move(text)); });
    });
}

// --- the application context on its own large stack --------------------------------------

DWORD WINAPI context_thread(void* out) noexcept {
    try {
        *static_cast<app::AppContext*>(out) = app::build_app_context();
        return 0;
    } catch (...) {
        return 1;
    }
}

app::AppContext create_context() {
    app::AppContext context;
    HANDLE thread = CreateThread(nullptr, app::kContextThreadStack, &context_thread, &context,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) fatal("unable to create thread with 8MiB stack");
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    if (code != 0) {
        const char line[] = "the generated context panicked during its creation\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
        ExitProcess(101);
    }
    return context;
}

// --- setup -----------------------------------------------------------------------------

class WindowsSetup final : public app::SetupSteps {
public:
    explicit WindowsSetup(Program& p) : p_(p) {}

    std::filesystem::path logs_dir() override { return desktop::logs_dir(*p_.paths); }
    void install_panic_hook(const std::filesystem::path& dir) override { log::install_panic_hook(dir); }
    void clean_updater_temp() override { infra::clean_updater_temp(*p_.paths); }
    void clean_temp_dir() override { infra::clean_temp_dir(*p_.paths); }
    void clean_app_tmp() override { infra::clean_app_tmp(*p_.paths); }
    void spawn_temp_cleanup_thread() override { infra::spawn_temp_cleanup_thread(p_.paths); }
    void clean_old_logs(const std::filesystem::path& dir) override {
        // Only the application data folder's own logs folder is swept (not a fallback folder).
        if (app_data_dir(*p_.paths)) infra::clean_old_logs(dir);
    }
    void spawn_log_retention_thread() override { infra::spawn_log_retention_thread(p_.paths); }
    void set_main_window_icon() override {}  // window "main" has no icon of its own here
    config::AppConfig load_config() override { return desktop::load_config(*p_.stores); }

    util::Status set_autostart(bool enabled) override {
        if (!p_.autostart) return {};
        return enabled ? p_.autostart->enable() : p_.autostart->disable();
    }

    util::Expected<engine::EngineHandle> spawn_engine(const config::AppConfig& config) override {
        engine::EngineEnv env{p_.app, p_.stores, p_.analytics};
        engine::PlatformStarters starters;
        platform::windows::add_overlay_starters(starters);
        platform::windows::add_input_starters(starters);
        return engine::spawn_engine(std::move(env), config, starters);
    }

    void install_main_window_close_handler() override {}  // closing window "main" only hides it (its host's rule)

    util::Status build_tray(const engine::EngineHandle& engine, const config::AppConfig& config,
                            const engine::EngineSnapshot& snapshot) override {
        auto icon = NotifyTray::create(platform::windows::load_app_icon_small());
        if (!icon) return icon.take_error();
        p_.tray_icon = *icon;
        shell::TrayServices services;
        services.app = p_.app;
        services.track = [stores = p_.stores, analytics = p_.analytics](std::string_view event, json::Value props) {
            infra::analytics::track_app_event(stores.get(), analytics.get(), event, std::move(props));
        };
        services.open_url = [](std::string_view url) -> util::Status {
            const std::wstring w = desktop::windows::utf8_to_utf16(url);
            const auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            if (r <= 32) return util::fail(fmt::format("ShellExecuteW failed ({})", static_cast<long long>(r)));
            return {};
        };
        auto items = shell::build_tray(*p_.tray_icon, engine, config, snapshot.displays, p_.context.version,
                                       std::move(services));
        if (!items) return items.take_error();
        p_.tray_items = *items;
        return {};
    }

    void register_hotkeys(const engine::EngineHandle& engine, const config::AppConfig& config) override {
        if (p_.shortcuts) shell::register_hotkeys(*p_.shortcuts, engine, config);
        p_.shell_hooks = std::make_shared<shell::ShellServices>(engine, p_.tray_items, p_.tray_icon, p_.shortcuts,
                                                                p_.autostart, p_.context.version);
    }

    void spawn_tray_refresher(const engine::EngineHandle& engine, const engine::EngineSnapshot& snapshot) override {
        try {
            shell::spawn_tray_refresher(engine, p_.tray_items, p_.tray_icon, shell::tray_state_key(snapshot));
        } catch (const std::system_error&) {
            log::panic("failed to spawn thread");
        }
    }

    void register_engine_handle(const engine::EngineHandle& engine) override {
        p_.engine = engine;
        auto context = std::make_shared<ipc::CommandContext>(ipc::CommandContext{
            p_.app.get(), engine, p_.paths, nullptr, nullptr, nullptr, {}, std::make_shared<ipc::WorkerPool>(), nullptr});
        context->shell = p_.shell_hooks.get();
        p_.analytics_switch = std::make_shared<infra::analytics::StoreAnalyticsSwitch>(p_.stores, p_.analytics_client);
        context->analytics = p_.analytics_switch.get();
        context->platform.collect_running_apps = [] { return platform::windows::collect_running_apps(); };
        context->platform.get_app_icons = [paths = p_.paths](const std::vector<std::string>& names) {
            return infra::get_app_icons_task(*paths, names, platform::windows::system_app_icons());
        };
        p_.commands = std::move(context);
    }
    void listen_deep_links(std::function<void(std::string_view)> listener) override {
        p_.deep_link_listener = std::move(listener);
    }
    std::vector<std::string> program_arguments() override { return p_.start.args; }
    void spawn_automation_ticker(const engine::EngineHandle& engine) override {
        try {
            shell::spawn_automation_ticker(engine);
        } catch (const std::system_error&) {
            log::panic("failed to spawn thread");
        }
    }

    util::Status reconcile_mcp_server() override {
        p_.mcp_state = std::make_shared<mcp::McpState>();
        return mcp::reconcile_server(*p_.engine, *p_.mcp_state);
    }
    void register_mcp_state() override {
        p_.mcp_state_registered = true;
        p_.mcp_commands = std::make_shared<mcp::McpCommandsImpl>(p_.mcp_state);
        if (p_.commands) p_.commands->mcp = p_.mcp_commands.get();
    }

    void track_app_started() override {
        infra::analytics::track_app_event(p_.stores.get(), p_.analytics.get(), "app_started");
    }

private:
    Program& p_;
};

}  // namespace

void run() {
    Program p;
    p.paths = system_paths();
    p.exe_path = current_exe_path_wide();
    p.start = current_start_message();
    p.context = create_context();

    // The plugins start in their order as the application is built from the context.
    for (const auto plugin : app::kPluginChain) {
        app::PluginStart result;
        start_plugin(p, plugin, result);
        if (result == app::PluginStart::EndProcess) return;
    }

    // Window "main" exists (hidden) before the setup runs.
    start_window_host(p);

    WindowsSetup setup(p);
    p.ui->post([&] {
        if (auto s = app::run_setup(setup); !s) fatal("Failed to setup app: " + s.error());
    });
    p.ui->run();

    // The final exit: the analytics queue is delivered one last time.
    if (p.analytics_plugin) p.analytics_plugin->on_final_exit();
}

}  // namespace dunmora::desktop::windows
