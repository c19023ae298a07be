/*
 * Drives the program's start through the abstract SetupSteps, and turns command-line words, of
 * this start or a later one, into engine actions and deep-link events. The configuration loaded
 * midway feeds the launch-at-login switch, the engine, the tray and the hotkeys. The engine handle
 * then feeds the steps that take one, so those must stay behind the engine's start. run_setup_task
 * wraps the sequence and funnels returned errors and exceptions into one callback.
 */
#include "app/startup.hpp"

#include <fmt/format.h>

#include "app/external.hpp"
#include "app/external_actions.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"

namespace dunmora::app {

std::string_view plugin_name(Plugin plugin) {
    switch (plugin) {
        case Plugin::SingleInstance: return "single-instance";
        case Plugin::DeepLinks: return "deep-link";
        case Plugin::Logging: return "log";
        case Plugin::Opener: return "opener";
        case Plugin::Process: return "process";
        case Plugin::Store: return "store";
        case Plugin::GlobalShortcuts: return "global-shortcut";
        case Plugin::LaunchAtLogin: return "autostart";
        case Plugin::Updater: return "updater";
        case Plugin::Dialogs: return "dialog";
        case Plugin::Notifications: return "notification";
        case Plugin::Analytics: return "tamoanalytics";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // that checks enum switches can point at a missing case.
    return "unknown";
}

util::Status run_setup(SetupSteps& steps) {
    steps.install_panic_hook(steps.logs_dir());

    steps.clean_updater_temp();
    steps.clean_temp_dir();
    steps.clean_app_tmp();
    steps.spawn_temp_cleanup_thread();
    steps.clean_old_logs(steps.logs_dir());
    steps.spawn_log_retention_thread();

    steps.set_main_window_icon();

    const config::AppConfig config = steps.load_config();
    if (auto s = steps.set_autostart(config.general.autostart); !s)
        log::warn(kLogTarget, fmt::format("autostart apply failed: {}", s.error()));

    auto engine = steps.spawn_engine(config);
    if (!engine) return engine.take_error();
    const core::engine::EngineHandle& handle = *engine;

    steps.install_main_window_close_handler();

    if (auto s = steps.build_tray(handle, config, handle.engine_state()); !s) return s;
    steps.register_hotkeys(handle, config);
    steps.spawn_tray_refresher(handle, handle.engine_state());
    steps.register_engine_handle(handle);

    const auto args = steps.program_arguments();
    // Captures the handle by copy: `handle` refers into the local `engine`, which ends with this
    // function, while the listener lives on.
    std::function<void(std::string_view)> listener = [handle](std::string_view payload) {
        on_deep_link_event(handle, payload);
    };
    // Handed over as a copy, because the local listener is still called below for this start's own
    // links.
    steps.listen_deep_links(listener);
    // A link that started the program is this start's deep-link event.
    if (auto links = deep_link_words(program_words(args)); !links.empty())
        listener(deep_link_event_payload(links));

    if (auto actions = parse_cli_actions(program_words(args)); !actions.empty())
        dispatch_external_actions(handle, std::move(actions));

    steps.spawn_automation_ticker(handle);

    if (auto s = steps.reconcile_mcp_server(); !s)
        log::error(kLogTarget, fmt::format("failed to reconcile mcp server on startup: {}", s.error()));
    steps.register_mcp_state();

    steps.track_app_started();
    return {};
}

void run_setup_task(SetupSteps& steps, const std::function<void()>& after,
                    const std::function<void(const std::string&)>& fatal) {
    std::string failure;
    try {
        if (auto s = run_setup(steps); !s) {
            failure = s.error();
        } else {
            // Stays inside the try block so that a throw here reaches the catch; the return keeps
            // a good start away from `fatal`.
            if (after) after();
            return;
        }
    } catch (...) {
        failure = log::describe_exception(std::current_exception()).message.value_or("Unknown panic message");
    }
    // Called outside the try block, so an exception from `fatal` itself goes on to the caller.
    fatal("Failed to setup app: " + failure);
}

void handle_second_start(const InstanceMessage& message, const std::optional<core::engine::EngineHandle>& engine,
                         const std::function<void(std::string_view payload)>& deep_link_listener) {
    // Gets the arguments whole and runs even without a listener; only the links need one.
    on_second_instance(engine, message.args, message.cwd);
    if (!deep_link_listener) return;
    if (auto links = deep_link_words(program_words(message.args)); !links.empty())
        deep_link_listener(deep_link_event_payload(links));
}

}  // namespace dunmora::app
