#include "app/assembly.hpp"

#include <fmt/format.h>

#include "app/assembly_parts.hpp"
#include "app/context.hpp"
#include "app/plugins.hpp"
#include "bridge/access.hpp"
#include "bridge/url_file.hpp"
#include "desktop/load_config.hpp"
#include "infra/analytics/feedback_page.hpp"
#include "infra/analytics/feedback_submit.hpp"
#include "infra/analytics/track.hpp"
#include "infra/icon_cache.hpp"
#include "infra/log_retention.hpp"
#include "infra/periodic_jobs.hpp"
#include "infra/temp_cleanup.hpp"
#include "infra/updater_clean.hpp"
#include "ipc/worker_pool.hpp"
#include "json/emit.hpp"
#include "json/parse.hpp"
#include "log/panic.hpp"
#include "log/sinks.hpp"
#include "shell/hotkeys.hpp"
#include "shell/periodic.hpp"

namespace dunmora::app {
namespace {

namespace engine = core::engine;
using Parts = Assembly::Parts;

// How long the end of the program waits for each of its windows to close.
constexpr std::chrono::milliseconds kWindowCloseLimit{2500};

// The UI thread's loop and the application handle over it: made only once this start is
// known to be the first, so that a later start ends without touching the window system.
void make_ui(Parts& p) {
    p.ui = std::make_shared<desktop::UiThread>();
    auto app = std::make_shared<ProgramApp>(p.ui, [&p] {
        infra::analytics::track_app_event(p.stores.get(), p.analytics.get(), "app_exited");
    });
    std::lock_guard lock(p.exit_mutex);
    p.app = app;
    if (p.pending_exit) p.app->request_exit(*p.pending_exit);
}

PluginStart start_single_instance(Parts& p) {
    Parts* parts = &p;
    const EarlyLog early = [parts](log::Level level, std::string text) { parts->early_log(level, std::move(text)); };
    // A message may arrive from here on, on the guard's thread; the UI does not exist yet,
    // so the messages wait in second_starts until the UI runs the setup (Assembly::run).
    auto result = p.platform->claim_single_instance(
        p.start, [starts = p.second_starts](InstanceMessage message) { starts->deliver(std::move(message)); }, early);
    if (result == PluginStart::Started) make_ui(p);
    return result;
}

void start_logging(Parts& p) {
    p.platform->add_console_log_sink();
    if (auto dir = desktop::app_log_dir(*p.paths)) {
        if (auto s = log::add_file_sink(*dir / log::kLogFileName); !s)
            p.early_log(log::Level::Warn, "log file unavailable: " + s.error());
    } else {
        p.early_log(log::Level::Warn, "log folder unavailable: " + dir.error());
    }
    p.logging_started = true;
    for (auto& [level, text] : p.early_logs) log::write(level, kLogTarget, std::move(text));
    p.early_logs.clear();
}

void start_store(Parts& p) {
    auto dir = p.platform->store_dir(*p.paths);
    if (!dir) log::error(kLogTarget, "application data folder unavailable: " + dir.error());
    p.stores = std::make_shared<desktop::StoreService>(dir ? *dir : std::filesystem::path("."));
}

PluginStart start_plugin(Parts& p, Plugin plugin) {
    switch (plugin) {
        case Plugin::SingleInstance: return start_single_instance(p);
        case Plugin::DeepLinks: {
            Parts* parts = &p;
            p.platform->register_deep_link_schemes(p.context.deep_link_schemes, [parts](log::Level l, std::string t) {
                parts->early_log(l, std::move(t));
            });
            break;
        }
        case Plugin::Logging: start_logging(p); break;
        case Plugin::Store: start_store(p); break;
        case Plugin::GlobalShortcuts:
            p.shortcuts = p.platform->make_global_shortcuts();
            // Without the service every hotkey is refused (and logged) as one the system refuses.
            if (!p.shortcuts) p.shortcuts = std::make_shared<desktop::UnavailableShortcuts>("global shortcuts unavailable");
            break;
        case Plugin::LaunchAtLogin: p.autostart = p.platform->make_autostart(p.context); break;
        case Plugin::Analytics: {
            auto builder = infra::analytics::application_builder();
            if (auto host = p.platform->analytics_host()) {
                auto options = builder.builder_options();
                options.host = std::move(*host);
                builder.options(std::move(options));
            }
            p.analytics_plugin = infra::analytics::build(std::move(builder));
            p.analytics_client = p.analytics_plugin->setup(p.context.version, p.platform->analytics_deps());
            p.analytics = std::make_shared<infra::analytics::ClientRecorder>(p.analytics_client);
            p.analytics_switch = std::make_shared<infra::analytics::StoreAnalyticsSwitch>(p.stores, p.analytics_client);
            break;
        }
        // Their commands are registered with the window host; nothing to start here.
        case Plugin::Updater:
        case Plugin::Opener:
        case Plugin::Process:
        case Plugin::Dialogs:
        case Plugin::Notifications: break;
    }
    return PluginStart::Started;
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

// --- the feedback window: a second browser app window on the bridge ----------------------

// The page of the feedback window, made for each request with a nonce of its own.
bridge::GeneratedPage feedback_page(std::string_view target, std::uint16_t port) {
    namespace fa = infra::analytics;
    auto page = fa::feedback_page_handler(target);
    bridge::GeneratedPage out;
    out.status = static_cast<unsigned>(page.status);
    out.content_type = page.content_type;
    auto nonce = bridge::new_style_nonce();
    if (!nonce) {
        // Without a nonce none of the page's scripts could run: say so instead.
        log::error(kLogTarget, "feedback page: no nonce: " + nonce.error());
        out.status = 500;
        out.content_type = "text/plain; charset=utf-8";
        out.body = "500 Internal Server Error\n";
        return out;
    }
    out.body = fa::with_csp_nonce(page.body, *nonce);
    out.content_security_policy = fa::feedback_page_csp(port, *nonce);
    return out;
}

// The shape of the feedback window: its fixed inner size, centred, without sizing border or
// maximise button, as its spec says.
bridge::WindowShape feedback_shape(const infra::analytics::FeedbackWindowSpec& spec) {
    return {static_cast<double>(spec.width), static_cast<double>(spec.height), 0, 0, spec.resizable, spec.maximizable,
            spec.centered};
}

// The shape of window "main" from the application context: its first inner size and its
// minimum; the system places it.
bridge::WindowShape main_window_shape(const AppContext& context) {
    for (const auto& w : context.windows)
        if (w.label == "main") return {w.width, w.height, w.min_width, w.min_height, true, true, w.center};
    return {};
}

// The window "feedback-window": one at a time, opened on the bridge's page for its address
// with that window's own secret; its page closes it, and the next open makes a new one.
class BridgeFeedbackWindows final : public infra::analytics::FeedbackWindows {
public:
    explicit BridgeFeedbackWindows(Parts& p) : p_(p) {}

    util::Expected<bool> focus(std::string_view label) override {
        auto window = existing(label);
        if (!window) return false;
        if (auto s = window->set_focus(); !s) return s.take_error();
        return true;
    }

    util::Status create(const infra::analytics::FeedbackWindowSpec& spec) override {
        namespace fa = infra::analytics;
        // The framework's own words: the caller says what failed.
        if (spec.label != fa::kFeedbackWindowLabel) return util::fail("unknown label " + spec.label);
        // Under the lock, which the program's end takes before the parts go: a worker's job
        // let go at the end touches them only before.
        std::lock_guard lock(mutex_);
        if (ending_ || !p_.bridge) return util::fail("the window host is not running");
        auto target = fa::feedback_bridge_target(spec.url);
        if (!target) return util::fail("not a feedback page address");
        if (window_ && window_->is_open())
            return util::fail(fmt::format("a window with label `{}` already exists", spec.label));
        const std::string url = p_.bridge->page_url(fa::kFeedbackWindowLabel, *target);
        auto profile = bridge::webview_profile_dir(*p_.paths);
        // A profile of its own: its own browser process, so that the window is tracked apart
        // from window "main".
        window_ = std::make_shared<bridge::BrowserAppWindow>(
            p_.platform->feedback_launcher(), url,
            (profile ? *profile : std::filesystem::path(".")) / "feedback", feedback_shape(spec));
        return window_->show();
    }

    // At the program's end: no window opens any more, and the open one closes, waited for
    // at most `limit`.
    bool close_and_wait(std::chrono::milliseconds limit) {
        std::shared_ptr<bridge::BrowserAppWindow> window;
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            window = window_;
        }
        return !window || window->close_and_wait(limit);
    }

    // Its page reported its viewport: the open window fits itself around it.
    void page_viewport(bridge::PageViewport viewport) {
        std::shared_ptr<bridge::BrowserAppWindow> window;
        {
            std::lock_guard lock(mutex_);
            window = window_;
        }
        if (window) window->page_viewport(viewport.width, viewport.height);
    }

    util::Status close(std::string_view label) override {
        std::lock_guard lock(mutex_);
        if (label != infra::analytics::kFeedbackWindowLabel || !window_)
            return util::fail(fmt::format("window `{}` is not open", label));
        if (auto closed = window_->close(); !closed)
            return util::fail(fmt::format("window `{}` cannot be closed: {}", label, closed.error()));
        return {};
    }

private:
    std::shared_ptr<bridge::BrowserAppWindow> existing(std::string_view label) {
        if (label != infra::analytics::kFeedbackWindowLabel) return nullptr;
        std::lock_guard lock(mutex_);
        if (!window_ || !window_->is_open()) return nullptr;
        return window_;
    }

    Parts& p_;
    std::mutex mutex_;
    bool ending_ = false;
    std::shared_ptr<bridge::BrowserAppWindow> window_;
};

}  // namespace

std::shared_ptr<infra::analytics::FeedbackWindows> make_feedback(Parts& p) {
    auto windows = std::make_shared<BridgeFeedbackWindows>(p);
    p.feedback_windows = windows;
    p.close_feedback_window = [windows](std::chrono::milliseconds limit) { return windows->close_and_wait(limit); };
    Parts* parts = &p;
    p.feedback = std::make_shared<infra::analytics::FeedbackCommands>(
        [parts] { return parts->analytics_client; }, p.feedback_windows,
        // The command workers exist once the engine is registered; before that a job is refused.
        [parts](std::function<void()> job, std::function<void()> refused) {
            auto workers = parts->workers;
            return workers && workers->submit(std::move(job), {}, std::move(refused));
        });
    return windows;
}

namespace {

void start_window_host(Parts& p, Assembly& assembly) {
    const auto feedback_windows = std::static_pointer_cast<BridgeFeedbackWindows>(make_feedback(p));
    add_portable_plugins(*p.plugins, assembly);
    p.platform->add_plugins(*p.plugins, assembly);

    bridge::ServerOptions options;
    Parts* parts = &p;
    options.dispatch = [parts](ipc::Invocation& invocation) -> bool {
        return parts->commands && ipc::invoke_dispatch(*parts->commands, invocation);
    };
    options.plugins = p.plugins;
    options.windows = {bridge::WindowAccess{"main", {}, kMainWindowMessageBytes},
                       bridge::WindowAccess{infra::analytics::kFeedbackWindowLabel, {},
                                            kFeedbackWindowMessageBytes}};
    options.routes.push_back(bridge::PageRoute{infra::analytics::kFeedbackBridgePrefix, feedback_page});
    options.post_to_ui = [ui = p.ui](std::function<void()> task) { ui->post(std::move(task)); };
    // A page's viewport goes to the window whose secret its connection presented.
    options.on_viewport = [parts, feedback = std::weak_ptr(feedback_windows)](const std::string& label,
                                                                              bridge::PageViewport viewport) {
        if (label == bridge::kMainWindow) {
            if (parts->main_window) parts->main_window->page_viewport(viewport.width, viewport.height);
        } else if (label == infra::analytics::kFeedbackWindowLabel) {
            if (auto windows = feedback.lock()) windows->page_viewport(viewport);
        }
    };
    auto server = bridge::Server::start(std::move(options));
    if (!server) {
        log::error(kLogTarget, "settings window unavailable: " + server.error());
        return;
    }
    p.bridge = std::move(*server);
    // Only when a test asked for it (DUNMORA_TEST_URL_FILE): where the settings page is.
    if (auto written = bridge::write_test_url_file(p.bridge->page_url()); !written) log::warn(kLogTarget, written.error());
    auto profile = bridge::webview_profile_dir(*p.paths);
    p.main_window = std::make_shared<bridge::BrowserAppWindow>(p.platform->browser_launcher(), p.bridge->page_url(),
                                                               profile ? *profile : std::filesystem::path("."),
                                                               main_window_shape(p.context));
    p.app->set_window_lookup([window = p.main_window](std::string_view label) -> std::shared_ptr<desktop::AppWindow> {
        return label == "main" ? window : nullptr;
    });
    // Before the setup builds the tray and starts the engine: an event they send while the
    // setup still runs gets the same duties of a missing page as any later one.
    install_event_sink(assembly);
    // The third log target: the settings window's console. Sent from the UI thread, so that
    // the sink itself never waits or logs; through the application, so that detaching the
    // event sink at the shutdown also ends these.
    p.web_log_sink = log::add_line_sink([ui = p.ui, app = std::weak_ptr<ProgramApp>(p.app)](const log::Record& record,
                                                                                        const std::string& line) {
        // The page's own lines stay out of its console: it would send them again.
        if (record.target == kWebLogTarget) return;
        json::Value payload = json::Value::object();
        payload["level"] = web_log_level(record.level);
        payload["message"] = line;
        ui->post([app, text = json::to_compact_text(payload)]() mutable {
            if (auto a = app.lock()) (void)a->emit("log://log", std::move(text));
        });
    });
}

// --- setup -----------------------------------------------------------------------------

class AssemblySetup final : public SetupSteps {
public:
    explicit AssemblySetup(Parts& p) : p_(p) {}

    std::filesystem::path logs_dir() override { return desktop::logs_dir(*p_.paths); }
    void install_panic_hook(const std::filesystem::path& dir) override { log::install_panic_hook(dir); }
    void clean_updater_temp() override { infra::clean_updater_temp(*p_.paths); }
    void clean_temp_dir() override { infra::clean_temp_dir(*p_.paths); }
    void clean_app_tmp() override { infra::clean_app_tmp(*p_.paths); }
    void spawn_temp_cleanup_thread() override { infra::spawn_temp_cleanup_thread(p_.paths); }
    void clean_old_logs(const std::filesystem::path& dir) override {
        // Only the application data folder's own logs folder is swept (not a fallback folder).
        if (desktop::app_data_dir(*p_.paths)) infra::clean_old_logs(dir);
    }
    void spawn_log_retention_thread() override { infra::spawn_log_retention_thread(p_.paths); }
    // The browser shows the page's own icon, which is the program's icon in all its sizes
    // (web/index.html); the program has no window of its own to set one on.
    void set_main_window_icon() override {}
    config::AppConfig load_config() override {
        auto config = desktop::load_config(*p_.stores);
        p_.start_config = config;
        return config;
    }

    util::Status set_autostart(bool enabled) override {
        if (!p_.autostart) return {};
        return enabled ? p_.autostart->enable() : p_.autostart->disable();
    }

    util::Expected<engine::EngineHandle> spawn_engine(const config::AppConfig& config) override {
        engine::EngineEnv env{p_.app, p_.stores, p_.analytics};
        engine::PlatformStarters starters;
        p_.platform->add_engine_starters(starters);
        return engine::spawn_engine(std::move(env), config, starters);
    }

    // Closing the browser window ends only the browser process; the program keeps running,
    // so there is no close to intercept.
    void install_main_window_close_handler() override {}

    util::Status build_tray(const engine::EngineHandle& engine, const config::AppConfig& config,
                            const engine::EngineSnapshot& snapshot) override {
        auto icon = p_.platform->make_tray_icon();
        if (!icon) return icon.take_error();
        p_.tray_icon = *icon;
        shell::TrayServices services;
        services.app = p_.app;
        services.track = [stores = p_.stores, analytics = p_.analytics](std::string_view event, json::Value props) {
            infra::analytics::track_app_event(stores.get(), analytics.get(), event, std::move(props));
        };
        services.open_url = [platform = p_.platform](std::string_view url) { return platform->open_url(url); };
        auto items = shell::build_tray(*p_.tray_icon, engine, config, snapshot.displays, p_.context.version,
                                       std::move(services));
        if (!items) return items.take_error();
        p_.tray_items = *items;
        return {};
    }

    void register_hotkeys(const engine::EngineHandle& engine, const config::AppConfig& config) override {
        shell::register_hotkeys(*p_.shortcuts, engine, config);
        p_.shell_hooks = std::make_shared<shell::ShellServices>(engine, p_.tray_items, p_.tray_icon, p_.shortcuts,
                                                                p_.autostart, p_.context.version);
    }

    void spawn_tray_refresher(const engine::EngineHandle& engine, const engine::EngineSnapshot& snapshot) override {
        try {
            p_.stoppers.push_back([stop = shell::spawn_tray_refresher(engine, p_.tray_items, p_.tray_icon,
                                                                      shell::tray_state_key(snapshot))] { stop(); });
        } catch (const std::system_error&) {
            log::panic("failed to spawn thread");
        }
    }

    void register_engine_handle(const engine::EngineHandle& engine) override {
        p_.engine = engine;
        p_.workers = std::make_shared<ipc::WorkerPool>();
        auto context = std::make_shared<ipc::CommandContext>(
            ipc::CommandContext{p_.app.get(), engine, p_.paths, nullptr, nullptr, nullptr, {}, p_.workers, nullptr});
        context->shell = p_.shell_hooks.get();
        context->analytics = p_.analytics_switch.get();
        context->platform = p_.platform->platform_queries(p_.paths);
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
        p_.mcp_commands = std::make_shared<mcp::McpCommandsImpl>(p_.mcp_state);
        if (p_.commands) p_.commands->mcp = p_.mcp_commands.get();
    }

    void track_app_started() override {
        infra::analytics::track_app_event(p_.stores.get(), p_.analytics.get(), "app_started");
    }

private:
    Parts& p_;
};

// The one place of the shutdown order: nothing may call a part that is already gone.
void shut_down(Parts& p) {
    auto step = [&p](ShutdownStep s) {
        if (p.shutdown_observer) p.shutdown_observer(s);
    };
    // 0. The program's windows close first, while the bridge still serves their pages: a page
    //    never sees its program gone, and a restarted program opens the only window.
    step(ShutdownStep::CloseWindows);
    if (p.app) (void)p.app->emit(kAppExitingEvent, "null");
    if (p.main_window && !p.main_window->close_and_wait(kWindowCloseLimit))
        log::warn(kLogTarget, "the settings window did not close in time");
    if (p.close_feedback_window && !p.close_feedback_window(kWindowCloseLimit))
        log::warn(kLogTarget, "the feedback window did not close in time");
    // 1. Events stop reaching the bridge: the engine's (through the application, which waits
    //    for an event being delivered) and the log's.
    step(ShutdownStep::DetachEventSink);
    if (p.web_log_sink) log::remove_sink(*p.web_log_sink);
    if (p.app) {
        p.app->set_event_sink(nullptr);
        p.app->set_window_lookup(nullptr);
    }
    // 2. The emitters stop: the plugins' threads, the command workers.
    step(ShutdownStep::StopEmitters);
    for (auto& stop : p.stoppers) stop();
    if (p.workers) p.workers->shutdown();
    (void)infra::stop_periodic_jobs();
    // The MCP server's requests still reach the engine; the engine goes last of the emitters.
    if (p.mcp_state) (void)mcp::stop_servers(*p.mcp_state);
    if (p.engine) (void)p.engine->stop();
    // 3. Then the bridge, and the rest.
    step(ShutdownStep::DestroyBridge);
    p.bridge.reset();
    step(ShutdownStep::DestroyParts);
    p.main_window.reset();
    p.feedback.reset();
    p.close_feedback_window = nullptr;
    p.feedback_windows.reset();
    p.commands.reset();
}

}  // namespace

void SecondStarts::deliver(InstanceMessage message) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Posted under the lock: a message never overtakes the kept ones open() posts.
    if (ui_) post(std::move(message));
    else if (kept_.size() < kMaxKept) kept_.push_back(std::move(message));
    else
        log::warn(kLogTarget, fmt::format("a later start's words were refused: {} are already waiting for the start-up",
                                          kept_.size()));
}

void SecondStarts::open(std::shared_ptr<desktop::UiThread> ui, Handler handle) {
    std::lock_guard lock(mutex_);
    if (closed_ || ui_) return;
    ui_ = std::move(ui);
    handle_ = std::move(handle);
    for (auto& message : kept_) post(std::move(message));
    kept_.clear();
}

void SecondStarts::post(InstanceMessage message) {
    ui_->post([handle = handle_, message = std::move(message)]() mutable { handle(std::move(message)); });
}

void SecondStarts::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    kept_.clear();
    ui_.reset();
    handle_ = nullptr;
}

// The assembly as its exit requesters reach it: cleared (under the lock) as it goes.
struct Assembly::ExitLink {
    std::mutex mutex;
    Assembly* assembly = nullptr;
};

Assembly::Assembly(AssemblyPlatform& platform) : parts_(std::make_unique<Parts>()), exit_link_(std::make_shared<ExitLink>()) {
    parts_->platform = &platform;
    exit_link_->assembly = this;
}

Assembly::~Assembly() {
    // A request under way ends first (it only posts to the UI thread's queue).
    std::lock_guard lock(exit_link_->mutex);
    exit_link_->assembly = nullptr;
}

Assembly::Parts& Assembly::parts() { return *parts_; }

void Assembly::add_plugin(std::shared_ptr<desktop::Plugin> plugin) { parts_->plugins->add(std::move(plugin)); }

void Assembly::add_stopper(std::function<void()> stop) { parts_->stoppers.push_back(std::move(stop)); }

util::Status Assembly::open_feedback_window(std::optional<std::string> locale, std::optional<std::string> theme) {
    namespace fa = infra::analytics;
    Parts& p = *parts_;
    if (!p.feedback_windows) return util::fail("failed to build feedback window: the window host is not running");
    std::optional<fa::FeedbackWindowLocale> l;
    std::optional<fa::FeedbackWindowTheme> t;
    if (locale) {
        if (*locale == "en") l = fa::FeedbackWindowLocale::En;
        else if (*locale == "zh") l = fa::FeedbackWindowLocale::Zh;
        else return util::fail("unknown locale: " + *locale);
    }
    if (theme) {
        if (*theme == "light") t = fa::FeedbackWindowTheme::Light;
        else if (*theme == "dark") t = fa::FeedbackWindowTheme::Dark;
        else return util::fail("unknown theme: " + *theme);
    }
    return fa::show_feedback_window(*p.feedback_windows, l, t);
}

void Assembly::request_exit(int code) {
    Parts& p = *parts_;
    std::lock_guard lock(p.exit_mutex);
    // The pages hear it before anything the caller sends them after this call.
    if (p.app) (void)p.app->emit(kAppExitingEvent, "null");
    if (p.app) p.app->request_exit(code);
    else if (!p.pending_exit) p.pending_exit = code;
}

std::function<void(int)> Assembly::exit_requester() {
    return [link = exit_link_](int code) {
        std::lock_guard lock(link->mutex);
        if (link->assembly) link->assembly->request_exit(code);
    };
}

void Assembly::emit_event(std::string_view event, std::string payload_json) {
    std::shared_ptr<ProgramApp> app;
    {
        std::lock_guard lock(parts_->exit_mutex);
        app = parts_->app;
    }
    if (app) (void)app->emit(event, std::move(payload_json));
}

void Assembly::on_shutdown_step(std::function<void(ShutdownStep)> observer) { parts_->shutdown_observer = std::move(observer); }

int Assembly::run(const std::function<void(const std::string&)>& fatal) {
    Parts& p = *parts_;
    p.paths = p.platform->paths();
    p.start = p.platform->start_message();
    p.context = p.platform->build_context();

    // The plugins start in their order as the application is built from the context.
    for (const auto plugin : kPluginChain)
        if (start_plugin(p, plugin) == PluginStart::EndProcess) return 0;

    // Window "main" exists (not yet open) before the setup runs.
    start_window_host(p, *this);

    AssemblySetup setup(p);
    p.ui->post([&] { run_setup_task(setup, [this] { after_setup(*this); }, fatal); });
    // Later starts' messages go behind the setup: their words and links find the engine and
    // the deep-link listener registered.
    Parts* parts = &p;
    p.second_starts->open(p.ui, [parts](InstanceMessage message) {
        handle_second_start(message, parts->engine, parts->deep_link_listener);
    });
    const int code = p.ui->run();
    p.second_starts->close();

    shut_down(p);
    // The final exit: the analytics queue is delivered one last time.
    if (p.analytics_plugin) p.analytics_plugin->on_final_exit();
    p.platform->after_shutdown();
    if (p.relaunch_requested)
        if (auto s = p.platform->relaunch(p.start); !s) log::error(kLogTarget, "restart failed: " + s.error());
    return code;
}

}  // namespace dunmora::app
