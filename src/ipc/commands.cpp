/*
 * Serves the settings window's calls by looking the name up in a constant table and running the
 * function found there. Main bodies run on the calling thread with the whole context and return a
 * value or an error text, which invoke_dispatch passes to the reply. Task bodies get only a copy
 * of the platform queries, because they may run on a worker after the call has returned;
 * start_task moves the arguments and the reply into shared storage for them. Arguments are read
 * through read_arg first, so a bad one is answered before the engine or a service is touched.
 */
#include "ipc/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config_io.hpp"
#include "config/config_op.hpp"
#include "config/json.hpp"
#include "core/engine/state.hpp"
#include "ipc/args.hpp"
#include "ipc/log_commands.hpp"
#include "ipc/path_info.hpp"
#include "ipc/side_effects.hpp"
#include "json/parse.hpp"
#include "json/read.hpp"
#include "log/log.hpp"
#include "desktop/locale_match.hpp"
#include "util/path.hpp"

namespace dunmora::ipc {
namespace {

using json::Value;
using Result = util::Expected<Value>;
namespace cmd = core::engine::cmd;

// --- arguments ---------------------------------------------------------------------------

// The argument `key` read as T; a missing key, a bytes payload or a value of the wrong kind
// comes back as the front end's "invalid args" text.
template <class T>
util::Expected<T> read_arg(std::string_view command, const Payload& args, std::string_view key,
                           json::Reader<T> reader) {
    // The lookup points into args, so the reader works on the payload without a copy. Both kinds
    // of failure get the same wrapping: set_enabled without its key answers "invalid args
    // `enabled` for command `set_enabled`: command set_enabled missing required key enabled".
    auto found = find_arg(command, args, key);
    if (!found) return util::fail(invalid_args(key, command, found.error()));
    auto value = reader(**found);
    if (!value) return util::fail(invalid_args(key, command, value.error()));
    return value;
}

util::Expected<std::vector<std::string>> read_names(const Value& v) {
    return json::read_list<std::string, json::read_string>(v);
}

// Our own writers' text as a value tree.
Result parsed(const std::string& text) { return json::parse(text); }

Value null_value() { return Value(nullptr); }

// The reference may lead into keep, so the caller declares keep first and holds it for as long as
// it uses the paths. When the context brings its own paths, keep stays null and the context is the
// owner.
const desktop::Paths& paths_of(const CommandContext& c, std::shared_ptr<const desktop::Paths>& keep) {
    if (c.paths) return *c.paths;
    keep = desktop::system_paths();
    return *keep;
}

// Callers pass the address of the object inside the optional, so they keep the optional in a local
// until the engine or import call has returned. Without a shell it is empty, and they pass a null
// pointer instead.
std::optional<ShellConfigSideEffects> side_effects_of(const CommandContext& c) {
    if (!c.shell) return std::nullopt;
    return std::optional<ShellConfigSideEffects>(std::in_place, *c.shell);
}

// --- main commands -----------------------------------------------------------------------

using MainBody = Result (*)(CommandContext& c, std::string_view command, const Payload& args);

Result get_os(CommandContext&, std::string_view, const Payload&) { return Value("windows"); }

Result get_state(CommandContext& c, std::string_view, const Payload&) {
    return json::to_value<core::engine::EngineSnapshot>(core::engine::emit_snapshot, c.engine.engine_state());
}

// get_config and get_settings: the engine's configuration without the MCP token.
Result get_config(CommandContext& c, std::string_view, const Payload&) {
    auto config = c.engine.request_config();
    if (!config) return config.take_error();
    return parsed(config::config_reply_body(*config));
}

Result list_profiles(CommandContext& c, std::string_view, const Payload&) {
    // A copy, not a reference: the conversion below works on a local value and holds on to nothing
    // of the engine's state.
    const auto profiles = c.engine.engine_state().profiles;
    return config::profiles_to_value(profiles);
}

// The null answer means that the command was handed to the engine, not that it has taken effect.
// The other commands here that go through send_command answer the same way.
Result set_enabled(CommandContext& c, std::string_view command, const Payload& args) {
    auto enabled = read_arg<bool>(command, args, "enabled", json::read_bool);
    if (!enabled) return enabled.take_error();
    c.engine.send_command(cmd::SetEnabled{*enabled});  // a stopped engine is ignored
    return null_value();
}

Result set_intensity(CommandContext& c, std::string_view command, const Payload& args) {
    auto intensity = read_arg<std::uint8_t>(command, args, "intensity", json::read_u8);
    if (!intensity) return intensity.take_error();
    // No limit of 100 is applied on this side: a 150, which fits the 8-bit type, is sent on as
    // 150.
    c.engine.send_command(cmd::SetIntensity{*intensity});  // the engine limits it to 100
    return null_value();
}

Result set_active_profile(CommandContext& c, std::string_view command, const Payload& args) {
    auto id = read_arg<std::string>(command, args, "profileId", json::read_string);
    if (!id) return id.take_error();
    c.engine.send_command(cmd::ActivateProfile{std::move(*id)});
    return null_value();
}

Result skip_force_break(CommandContext& c, std::string_view, const Payload&) {
    c.engine.send_command(cmd::SkipForceBreak{});
    return null_value();
}

Result open_settings(CommandContext& c, std::string_view, const Payload&) {
    c.engine.send_command(cmd::ShowMainWindow{});
    return null_value();
}

Result system_appearance_changed(CommandContext& c, std::string_view command, const Payload& args) {
    auto dark = read_arg<bool>(command, args, "dark", json::read_bool);
    if (!dark) return dark.take_error();
    c.engine.send_command(cmd::SystemAppearanceChanged{*dark});
    return null_value();
}

Result apply_config_op(CommandContext& c, std::string_view command, const Payload& args) {
    auto op = read_arg<config::ConfigOp>(command, args, "op", config::read_config_op);
    if (!op) return op.take_error();
    auto effects = side_effects_of(c);
    // The side effects are handed to the engine's function and not run here, so this command has
    // no second step of its own to keep in order.
    auto outcome = core::engine::apply_config_op(c.engine, effects ? &*effects : nullptr, std::move(*op));
    if (!outcome) return outcome.take_error();
    return parsed(config::write_config_op_outcome(*outcome));
}

Result export_config_command(CommandContext& c, std::string_view command, const Payload& args) {
    auto path = read_arg<std::string>(command, args, "path", json::read_string);
    if (!path) return path.take_error();
    // Built at the first export and kept until the program ends, so the reference below can bind
    // to it without a copy. A context with its own clock, such as a test's, takes precedence.
    static const core::SystemClock system_clock;
    const core::Clock& clock = c.clock ? *c.clock : system_clock;
    // The qualified name is the config function that does the work; the plain name would be this
    // command itself. The import below is arranged the same way.
    auto written = config::export_config_command(c.engine, util::path_from_utf8(*path), clock);
    if (!written) return written.take_error();
    return null_value();
}

Result import_config_command(CommandContext& c, std::string_view command, const Payload& args) {
    auto path = read_arg<std::string>(command, args, "path", json::read_string);
    if (!path) return path.take_error();
    auto effects = side_effects_of(c);
    auto summary =
        config::import_config_command(effects ? &*effects : nullptr, c.engine, util::path_from_utf8(*path));
    if (!summary) return summary.take_error();
    // The page gets the counts in the summary's own order.
    return json::written_text_value(config::write_import_summary(*summary));
}

// Both MCP commands answer this when the context has no MCP service, before the engine is asked
// for anything.
constexpr const char* kNoMcpState = "mcp server state is not available";

Result mcp_status(CommandContext& c, std::string_view, const Payload&) {
    if (!c.mcp) return util::fail(kNoMcpState);
    return c.mcp->mcp_status(c.engine);
}

Result mcp_rotate_token(CommandContext& c, std::string_view, const Payload&) {
    if (!c.mcp) return util::fail(kNoMcpState);
    auto token = c.mcp->mcp_rotate_token(c.engine);
    if (!token) return token.take_error();
    return Value(std::move(*token));
}

Result get_path_info(CommandContext& c, std::string_view, const Payload&) {
    std::shared_ptr<const desktop::Paths> keep;
    // The qualifier is needed: the plain name finds this command first, which takes other
    // parameters and hides the function from path_info.hpp.
    return path_info_to_value(ipc::get_path_info(paths_of(c, keep)));
}

// The window classes of the taskbars, the start menu host and the desktop.
Result get_builtin_exempts(CommandContext&, std::string_view, const Payload&) {
    return Value::array({"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "DV2ControlHost", "Progman", "WorkerW"});
}

// As a main command it holds the calling thread until the export ends; the reply is then the new
// archive's path.
Result export_logs(CommandContext& c, std::string_view, const Payload&) {
    std::shared_ptr<const desktop::Paths> keep;
    auto archive = export_logs_command(paths_of(c, keep));
    if (!archive) return archive.take_error();
    return Value(std::move(*archive));
}

Result write_frontend_error(CommandContext&, std::string_view command, const Payload& args) {
    auto error = read_arg<std::string>(command, args, "error", json::read_string);
    if (!error) return error.take_error();
    if (auto written = write_frontend_error_command(*error); !written) return written.take_error();
    return null_value();
}

Result get_analytics_enabled(CommandContext& c, std::string_view, const Payload&) {
    // The program always has a switch; it answers from the store, where no choice means on and
    // a store that cannot be read means off. Without one (tests of other commands) the page
    // is told the default, on.
    return Value(c.analytics ? c.analytics->is_analytics_enabled() : true);
}

Result set_analytics_enabled(CommandContext& c, std::string_view command, const Payload& args) {
    auto enabled = read_arg<bool>(command, args, "enabled", json::read_bool);
    if (!enabled) return enabled.take_error();
    // Unlike the getter, which can fall back to the default, a missing switch is an error here,
    // since there is nowhere to store the choice. The argument was checked before, so a wrong
    // value is reported first.
    if (!c.analytics) return util::fail("analytics switch is not available");
    if (auto stored = c.analytics->set_analytics_enabled(*enabled); !stored) return stored.take_error();
    return null_value();
}

Result normalize_locale(CommandContext&, std::string_view command, const Payload& args) {
    auto locale = read_arg<std::string>(command, args, "locale", json::read_string);
    if (!locale) return locale.take_error();
    return Value(std::string(desktop::match_locale(*locale)));
}

Result detect_system_language(CommandContext&, std::string_view, const Payload&) {
    return Value(std::string(desktop::system_locale()));
}

// No accessibility permission exists on this platform.
Result request_accessibility(CommandContext&, std::string_view, const Payload&) { return Value(true); }
Result get_accessibility_status(CommandContext&, std::string_view, const Payload&) { return null_value(); }

// --- task commands -----------------------------------------------------------------------
// They run on a worker: they read their arguments there too, and a failed or missing query
// gives an empty result, never an error.

using TaskBody = Result (*)(const PlatformQueries& queries, std::string_view command, const Payload& args);

Result list_running_apps(const PlatformQueries& queries, std::string_view, const Payload&) {
    Value list = Value::array();
    // Calling an empty std::function throws, so a missing query is caught here and gets the same
    // empty array as a failed one.
    if (!queries.collect_running_apps) return list;
    try {
        // The returned vector lives until the loop ends, so its names can be moved out instead of
        // copied.
        for (auto& name : queries.collect_running_apps()) {
            Value app = Value::object();
            app["name"] = std::move(name);
            list.push_back(std::move(app));
        }
    } catch (...) {
        // Drops the entries built so far: a throw midway gives an empty list, not a partial one.
        list = Value::array();
    }
    return list;
}

Result get_app_icons(const PlatformQueries& queries, std::string_view command, const Payload& args) {
    // A bad `names` argument is still an error, with or without a query; only the query's own
    // failure is turned into an empty object.
    auto names = read_arg<std::vector<std::string>>(command, args, "names", read_names);
    if (!names) return names.take_error();
    // Each name once, in the order first asked for.
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    // insert copies the name into the set and tells whether it was new, so moving the name
    // afterwards does not disturb later checks. For b, a, b the third insert gives false and
    // distinct ends as b, a.
    for (auto& name : *names)
        if (seen.insert(name).second) distinct.push_back(std::move(name));

    Value icons = Value::object();
    // With no query the object has no keys at all, whereas a query that finds nothing gives each
    // name a null.
    if (!queries.get_app_icons) return icons;
    try {
        const auto found = queries.get_app_icons(distinct);
        for (const auto& name : distinct) {
            const auto it = found.find(name);
            // Every distinct name gets a key: null both when the query left the name out and when
            // it returned the name without an icon.
            icons[name] = (it != found.end() && it->second) ? Value(*it->second) : null_value();
        }
    } catch (...) {
        // As with the list above, icons already entered are dropped when something throws.
        icons = Value::object();
    }
    return icons;
}

// --- the table ---------------------------------------------------------------------------

struct Command {
    // start_task keeps a view of this text for work that runs later, so a row's name has to be
    // text that lasts for the whole program, such as a literal.
    std::string_view name;
    // Each row sets either this or task. invoke_dispatch tests task first and then calls main
    // unchecked, so a row with neither would call a null pointer.
    MainBody main = nullptr;  // runs on the calling thread
    TaskBody task = nullptr;  // runs on the worker pool
};

// A task row writes nullptr in the main column to reach the third field. Names must differ,
// because the search stops at the first match; two names may share one function, as get_config and
// get_settings do.
constexpr Command kCommands[] = {
    {"get_os", get_os},
    {"get_state", get_state},
    {"get_config", get_config},
    {"get_settings", get_config},
    {"list_profiles", list_profiles},
    {"set_enabled", set_enabled},
    {"set_intensity", set_intensity},
    {"set_active_profile", set_active_profile},
    {"skip_force_break", skip_force_break},
    {"open_settings", open_settings},
    {"system_appearance_changed", system_appearance_changed},
    {"apply_config_op", apply_config_op},
    {"export_config_command", export_config_command},
    {"import_config_command", import_config_command},
    {"mcp_status", mcp_status},
    {"mcp_rotate_token", mcp_rotate_token},
    {"get_path_info", get_path_info},
    {"get_builtin_exempts", get_builtin_exempts},
    {"list_running_apps", nullptr, list_running_apps},
    {"get_app_icons", nullptr, get_app_icons},
    {"export_logs_command", export_logs},
    {"write_frontend_error_command", write_frontend_error},
    {"get_analytics_enabled", get_analytics_enabled},
    {"set_analytics_enabled", set_analytics_enabled},
    {"normalize_locale", normalize_locale},
    {"detect_system_language", detect_system_language},
    {"request_accessibility", request_accessibility},
    {"get_accessibility_status", get_accessibility_status},
};
// Stops the build when a row is added or removed without this count being changed, a reminder that
// the header states the number too.
static_assert(std::size(kCommands) == 28);

// Computed at compile time from the table, so the name list follows its order and cannot drift
// from it. Being a namespace constant, it outlives the spans that command_names hands out.
constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kCommands)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

// Walks the table and compares exactly, case included, so "Get_os" is not found. An unknown name
// gives null.
const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

void start_task(CommandContext& c, const Command& command, Invocation& invocation) {
    // Shared because the work, its failure and its refusal each hold the reply. The arguments are
    // shared too, as both the job and the fallback at the end need them. From here on the
    // invocation's own reply and args are moved from and must not be used.
    auto reply = std::make_shared<Reply>(std::move(invocation.reply));
    auto args = std::make_shared<Payload>(std::move(invocation.args));
    const TaskBody body = command.task;
    const std::string_view name = command.name;  // the table's own text: lives for the program
    // Captures a copy of the queries and not the context, so the job does not depend on the
    // context still existing when a worker gets to it.
    WorkerPool::Job job = [queries = c.platform, args, reply, body, name] {
        (*reply)(body(queries, name, *args));
    };
    // Work that throws answers as the bridge answers a command that throws.
    WorkerPool::Failed failed = [reply, name](const std::string& text) {
        log::error(kLogTarget, fmt::format("ipc command {} failed: {}", name, text));
        (*reply)(util::fail(failed_text(name, text)));
    };
    // Work still queued when the program ends is refused, not run.
    WorkerPool::Refused refused = [reply] { (*reply)(util::fail(kShuttingDownText)); };
    // When submit returns false the reply is still owed. The fallback uses body, args and reply
    // directly, because job may have been moved from. It runs on the calling thread, and its empty
    // queries make list_running_apps answer [] and get_app_icons {}.
    if (c.workers && c.workers->submit(std::move(job), std::move(failed), std::move(refused))) return;
    // No pool to run the work: the arguments are still checked, the result is empty.
    (*reply)(body(PlatformQueries{}, name, *args));
}

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

bool invoke_dispatch(CommandContext& context, Invocation& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;
    // start_task takes over the reply, so this branch returns without reaching the reply call
    // below.
    if (command->task) {
        start_task(context, *command, invocation);
        return true;
    }
    // A body that throws leaves this function before the reply is called, so the caller still has
    // an unused reply to answer with.
    auto result = command->main(context, command->name, invocation.args);
    invocation.reply(std::move(result));
    return true;
}

Dispatch make_dispatch(std::shared_ptr<CommandContext> context) {
    // The handler shares ownership of the context, so the context lives as long as any copy of the
    // handler. It must not be null, as each call dereferences it, and the services it holds by raw
    // pointer have to be kept alive by their owners.
    return [context = std::move(context)](Invocation& invocation) { return invoke_dispatch(*context, invocation); };
}

}  // namespace dunmora::ipc
