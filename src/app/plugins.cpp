#include "app/plugins.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "app/assembly.hpp"
#include "app/assembly_parts.hpp"
#include "app/break_notifications.hpp"
#include "desktop/locale.hpp"
#include "desktop/locale_match.hpp"
#include "infra/analytics/feedback_page.hpp"
#include "infra/analytics/track.hpp"
#include "infra/log_export.hpp"
#include "json/emit.hpp"
#include "log/log.hpp"
#include "desktop/permissions.hpp"
#include "json/parse.hpp"

namespace dunmora::app {
namespace {

using Parts = Assembly::Parts;
using json::Value;

// The argument `key` as text, or the error text for the page.
util::Expected<std::string> string_arg(std::string_view command, const ipc::Invocation& call, std::string_view key) {
    auto v = ipc::find_arg(command, call.args, key);
    if (!v) return util::fail(ipc::invalid_args(key, command, v.error()));
    if (!(*v)->is_string())
        return util::fail(ipc::invalid_args(key, command, fmt::format("invalid type: {}, expected a string", (*v)->type_name())));
    return (*v)->get<std::string>();
}

// An optional object argument: missing or null gives an empty object.
const Value* optional_arg(const ipc::Invocation& call, std::string_view key) {
    const auto* args = std::get_if<Value>(&call.args);
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    if (it == args->end() || it->is_null()) return nullptr;
    return &*it;
}

// A plugin made of a name and a function over its commands.
class FunctionPlugin final : public desktop::Plugin {
public:
    using Body = std::function<bool(std::string_view, ipc::Invocation&)>;
    FunctionPlugin(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
    std::string_view name() const override { return name_; }
    bool invoke(std::string_view command, ipc::Invocation& call) override { return body_(command, call); }

private:
    std::string name_;
    Body body_;
};

void add(desktop::PluginRouter& router, std::string name, FunctionPlugin::Body body) {
    router.add(std::make_shared<FunctionPlugin>(std::move(name), std::move(body)));
}

// --- log ---------------------------------------------------------------------------------

log::Level page_level(const Value& v) {
    if (v.is_number_integer()) {
        switch (v.get<long long>()) {
            case 1: return log::Level::Trace;
            case 2: return log::Level::Debug;
            case 4: return log::Level::Warn;
            case 5: return log::Level::Error;
            default: return log::Level::Info;
        }
    }
    return log::Level::Info;
}

bool log_plugin(std::string_view command, ipc::Invocation& call) {
    if (command != "log") return false;
    constexpr std::string_view kCommand = "plugin:log|log";
    auto message = string_arg(kCommand, call, "message");
    if (!message) {
        call.reply(message.take_error());
        return true;
    }
    const Value* level = optional_arg(call, "level");
    log::write(level ? page_level(*level) : log::Level::Info, std::string(kWebLogTarget), std::move(*message));
    call.reply(Value());
    return true;
}

// --- app -----------------------------------------------------------------------------------

bool app_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    if (command == "version") call.reply(Value(p.context.version));
    else if (command == "name") call.reply(Value(p.context.product_name));
    else if (command == "identifier") call.reply(Value(p.context.identifier));
    else if (command == "supports_multiple_windows") call.reply(Value(true));
    else if (command == "bundle_type") call.reply(Value());  // not an installed bundle of any known kind
    else return false;
    return true;
}

// --- event: every event already reaches every page; a subscription is the page's own -------

// A tray update check made while no page of window "main" was connected waits for the page's
// subscription to it; then the page gets the event.
bool event_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    static std::atomic<std::int64_t> next{1};
    if (command == "listen") {
        const Value* event = optional_arg(call, "event");
        const bool tray_check =
            call.window == "main" && event && event->is_string() && event->get<std::string>() == kTrayCheckUpdatesEvent;
        call.reply(Value(next++));
        if (tray_check) {
            Parts* parts = &p;
            p.ui->post([parts] {
                if (!parts->tray_check_pending || !parts->app) return;
                parts->tray_check_pending = false;
                (void)parts->app->emit(kTrayCheckUpdatesEvent, "null");
            });
        }
    } else if (command == "unlisten") {
        call.reply(Value());
    } else {
        return false;
    }
    return true;
}

// --- window ----------------------------------------------------------------------------------

std::string theme_name(bool dark) { return dark ? "dark" : "light"; }

bool window_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    constexpr std::string_view kPrefix = "plugin:window|";
    if (command == "set_title") {
        // The page's own title is the browser window's; nothing else has one to set.
        auto title = string_arg(fmt::format("{}{}", kPrefix, command), call, "value");
        if (!title) return call.reply(title.take_error()), true;
        call.reply(Value());
    } else if (command == "set_theme") {
        // The page draws its own colours; the choice is kept only so that it is never taken
        // for the system's appearance.
        const Value* theme = optional_arg(call, "value");
        if (theme && !(theme->is_string() && (*theme == "light" || *theme == "dark")))
            return call.reply(util::fail("invalid theme: expected \"light\", \"dark\" or null")), true;
        p.forced_theme = theme ? std::optional<std::string>(theme->get<std::string>()) : std::nullopt;
        call.reply(Value());
    } else if (command == "theme") {
        call.reply(Value(theme_name(p.platform->system_dark_theme())));
    } else if (command == "show") {
        if (call.window != "main" || !p.main_window) return call.reply(util::fail("window not found")), true;
        auto shown = p.main_window->show();
        call.reply(shown ? util::Expected<Value>(Value()) : util::Expected<Value>(shown.take_error()));
    } else if (command == "close") {
        // Refused when the page is not in a browser of the program's own: the page then closes
        // its window itself.
        auto label = window_close_target(call.window, optional_arg(call, "label"));
        if (!label) return call.reply(label.take_error()), true;
        if (!p.feedback_windows) return call.reply(util::fail(fmt::format("window `{}` is not open", *label))), true;
        auto closed = p.feedback_windows->close(*label);
        call.reply(closed ? util::Expected<Value>(Value()) : util::Expected<Value>(closed.take_error()));
    } else {
        return false;
    }
    return true;
}

// --- opener ----------------------------------------------------------------------------------

bool opener_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    if (command == "open_url") {
        auto url = string_arg("plugin:opener|open_url", call, "url");
        if (!url) return call.reply(url.take_error()), true;
        if (auto allowed = desktop::check_opener_url(*url); !allowed) return call.reply(allowed.take_error()), true;
        auto opened = p.platform->open_url(*url);
        call.reply(opened ? util::Expected<Value>(Value()) : util::Expected<Value>(opened.take_error()));
        return true;
    }
    if (command == "reveal_item_in_dir") {
        // "paths": a list of file paths (the page sends one); "path" is taken as well.
        std::vector<std::string> paths;
        if (const Value* list = optional_arg(call, "paths"); list && list->is_array()) {
            for (const auto& item : *list)
                if (item.is_string()) paths.push_back(item.get<std::string>());
        } else if (const Value* one = optional_arg(call, "path"); one && one->is_string()) {
            paths.push_back(one->get<std::string>());
        }
        if (paths.empty())
            return call.reply(util::fail("invalid args `paths` for command `plugin:opener|reveal_item_in_dir`: "
                                         "expected a list of file paths")), true;
        for (const auto& path : paths) {
            std::error_code ec;
            if (!std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, ec))
                return call.reply(util::fail("path does not exist: " + path)), true;
        }
        for (const auto& path : paths)
            if (auto s = p.platform->reveal_item_in_dir(path); !s) return call.reply(s.take_error()), true;
        call.reply(Value());
        return true;
    }
    return false;
}

// --- notification ------------------------------------------------------------------------------

util::Status show_notification(Parts& p, const std::string& title, const std::string& body) {
    if (!p.platform->notifications_enabled()) return util::fail("notifications are turned off");
    return p.platform->notify(title, body);
}

bool notification_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    const bool on = p.platform->notifications_enabled();
    if (command == "is_permission_granted") {
        call.reply(Value(on));
    } else if (command == "permission_state" || command == "request_permission" || command == "check_permissions") {
        // Nothing to ask: the user decides in the system's settings.
        call.reply(Value(on ? "granted" : "denied"));
    } else if (command == "notify" || command == "show") {
        // {"options": {"title", "body"}} or the two at the top.
        const Value* options = optional_arg(call, "options");
        const Value* top = std::get_if<Value>(&call.args);
        const Value* source = options && options->is_object() ? options : top;
        auto text = [&](const char* key) {
            if (!source || !source->is_object()) return std::string();
            auto it = source->find(key);
            return it != source->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string title = text("title");
        if (title.empty()) return call.reply(util::fail("a notification needs a title")), true;
        auto shown = show_notification(p, title, text("body"));
        call.reply(shown ? util::Expected<Value>(Value()) : util::Expected<Value>(shown.take_error()));
    } else {
        return false;
    }
    return true;
}

// --- dialog ----------------------------------------------------------------------------------

util::Expected<DialogRequest> dialog_request(std::string_view command, const ipc::Invocation& call) {
    DialogRequest request;
    request.save = command == "save";
    const Value* options = optional_arg(call, "options");
    if (!options) return request;
    if (!options->is_object()) return util::fail("invalid dialog options: expected an object");
    auto text = [&](const char* key) {
        auto it = options->find(key);
        return it != options->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    request.title = text("title");
    request.default_path = text("defaultPath");
    if (auto it = options->find("multiple"); it != options->end() && it->is_boolean()) request.multiple = it->get<bool>();
    if (auto it = options->find("directory"); it != options->end() && it->is_boolean()) request.directory = it->get<bool>();
    if (auto it = options->find("filters"); it != options->end() && it->is_array()) {
        for (const auto& f : *it) {
            if (!f.is_object()) return util::fail("invalid dialog filter: expected an object");
            DialogFilter filter;
            if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = n->get<std::string>();
            if (auto e = f.find("extensions"); e != f.end() && e->is_array())
                for (const auto& ext : *e)
                    if (ext.is_string() && !ext.get<std::string>().empty()) filter.extensions.push_back(ext.get<std::string>());
            if (filter.extensions.empty()) return util::fail("invalid dialog filter: no extensions");
            request.filters.push_back(std::move(filter));
        }
    }
    if (request.save && (request.multiple || request.directory)) return util::fail("a save dialog picks one file");
    return request;
}

bool dialog_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    if (command != "open" && command != "save") return false;
    auto request = dialog_request(command, call);
    if (!request) return call.reply(request.take_error()), true;
    const bool single = request->save || !request->multiple;
    p.platform->show_file_dialog(*request, [reply = call.reply, single](auto chosen) {
        if (!chosen) return reply(chosen.take_error());
        if (!*chosen || (*chosen)->empty()) return reply(Value());
        if (single) return reply(Value((*chosen)->front()));
        Value list = Value::array();
        for (auto& path : **chosen) list.push_back(path);
        reply(std::move(list));
    });
    return true;
}

// --- process -----------------------------------------------------------------------------------

bool process_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    if (command != "restart") return false;
    // Like the end of the process it stands for, the reply may not reach the page.
    p.relaunch_requested = true;
    call.reply(Value());
    p.app->request_exit(0);
    return true;
}

// --- tamoanalytics: track_event, only while the user's switch is on; the feedback commands ------

bool analytics_plugin(Parts& p, std::string_view command, ipc::Invocation& call) {
    if (command != "track_event") return p.feedback && p.feedback->invoke_feedback(command, call);
    if (!p.analytics_plugin) return false;
    // Off, or the store that holds the switch unreadable: dropped, as an opt-out must be.
    if (!infra::analytics::analytics_enabled(p.stores.get())) {
        call.reply(Value());
        return true;
    }
    ipc::Invocation inner{"track_event", std::move(call.args), std::move(call.reply), call.window, call.send_channel};
    if (!p.analytics_plugin->dispatch(inner) && inner.reply) inner.reply(util::fail("track_event not available"));
    return true;
}

// --- window duties without a page --------------------------------------------------------------

// The language the page would show now: that of the configuration as the engine holds it
// (the one the setup loaded when the engine does not answer), resolved as the page resolves it.
std::string_view page_language_now(Parts& p) {
    std::string configured = p.start_config ? p.start_config->general.language : std::string();
    if (p.engine) {
        if (auto config = p.engine->request_config()) configured = config->general.language;
        else log::warn(kLogTarget, "break notification in the language loaded at start: " + config.error());
    }
    return desktop::page_locale_for(configured, desktop::preferred_ui_languages());
}

// The engine's and the tray's events that a page of window "main" acts on; the back end acts
// on them only while no such page is connected.
void on_event_without_page(Parts& p, std::string_view event, const std::string& payload) {
    if (is_break_event(event)) {
        if (auto text = break_notification(event, payload, page_language_now(p)))
            if (auto s = show_notification(p, text->title, text->body); !s)
                log::warn(kLogTarget, "break notification not shown: " + s.error());
        return;
    }
    if (event == kTrayCheckUpdatesEvent) {
        // The check is the page's: open window "main" (a running one only comes to the front);
        // the event follows when its page listens for it.
        if (!p.main_window) return;
        p.tray_check_pending = true;
        if (auto s = p.main_window->show(); !s) {
            p.tray_check_pending = false;
            log::warn(kLogTarget, "settings window not opened for the update check: " + s.error());
        }
        return;
    }
    if (event == "tray:export-logs") {
        auto archive = infra::export_logs_archive(*p.paths);
        if (!archive) {
            log::warn(kLogTarget, "export logs failed: " + archive.error());
            (void)show_notification(p, "dunmora", "Failed to export logs: " + archive.error());
            return;
        }
        if (auto s = p.platform->reveal_item_in_dir(*archive); !s) {
            log::warn(kLogTarget, "export logs: archive not shown: " + s.error());
            (void)show_notification(p, "dunmora", "Logs exported: " + archive->string());
        }
    }
}

}  // namespace

util::Expected<std::string> window_close_target(std::string_view caller, const json::Value* label) {
    if (label && !label->is_string())
        return util::fail(ipc::invalid_args("label", "plugin:window|close",
                                            fmt::format("invalid type: {}, expected a string", label->type_name())));
    if (caller != infra::analytics::kFeedbackWindowLabel) {
        if (caller.empty()) return util::fail("only a window's own page can close it");
        return util::fail(fmt::format("window `{}` cannot be closed by its page", caller));
    }
    if (label && label->get<std::string>() != caller)
        return util::fail(fmt::format("window `{}` may close only itself, not window `{}`", caller, label->get<std::string>()));
    return std::string(caller);
}

void add_portable_plugins(desktop::PluginRouter& router, Assembly& assembly) {
    Parts* p = &assembly.parts();
    add(router, "log", [](std::string_view c, ipc::Invocation& call) { return log_plugin(c, call); });
    add(router, "app", [p](std::string_view c, ipc::Invocation& call) { return app_plugin(*p, c, call); });
    add(router, "event", [p](std::string_view c, ipc::Invocation& call) { return event_plugin(*p, c, call); });
    add(router, "window", [p](std::string_view c, ipc::Invocation& call) { return window_plugin(*p, c, call); });
    add(router, "opener", [p](std::string_view c, ipc::Invocation& call) { return opener_plugin(*p, c, call); });
    add(router, "notification", [p](std::string_view c, ipc::Invocation& call) { return notification_plugin(*p, c, call); });
    add(router, "dialog", [p](std::string_view c, ipc::Invocation& call) { return dialog_plugin(*p, c, call); });
    add(router, "process", [p](std::string_view c, ipc::Invocation& call) { return process_plugin(*p, c, call); });
    add(router, "tamoanalytics", [p](std::string_view c, ipc::Invocation& call) { return analytics_plugin(*p, c, call); });
}

void install_event_sink(Assembly& assembly) {
    Parts& p = assembly.parts();
    Parts* parts = &p;
    bridge::Server* bridge = p.bridge.get();
    p.app->set_event_sink([parts, bridge](std::string_view event, std::string payload) -> util::Status {
        if (!parts->page_connected("main")) {
            // On the UI thread: notifications and the export are the shell's.
            parts->ui->post([parts, event = std::string(event), payload] { on_event_without_page(*parts, event, payload); });
        }
        return bridge->emit(event, std::move(payload));
    });
}

void after_setup(Assembly& assembly) {
    Parts& p = assembly.parts();
    // The system's appearance, from the system (never from the theme a page forced): to the
    // engine's appearance triggers, and to the pages as the window's theme change.
    p.platform->watch_system_theme([parts = &p](bool dark) {
        parts->ui->post([parts, dark] {
            // A page of window "main" forwards the theme change itself.
            if (parts->engine && !parts->page_connected("main"))
                (void)parts->engine->send_command(core::engine::cmd::SystemAppearanceChanged{dark});
            if (parts->app) (void)parts->app->emit(kThemeChangedEvent, json::to_compact_text(Value(theme_name(dark))));
        });
    });
    // The open-settings decision, once per run.
    if (!p.settings_decision_taken) {
        p.settings_decision_taken = true;
        if (!p.page_connected("main") && p.main_window && p.start_config && !p.start_config->general.start_minimized)
            if (auto s = p.main_window->show(); !s) log::warn(kLogTarget, "settings window not opened: " + s.error());
    }
    p.platform->on_ready();
}

}  // namespace dunmora::app
