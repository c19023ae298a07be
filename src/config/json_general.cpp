// JSON form of the general settings, the theme and the MCP settings.
#include "config/json.hpp"
#include "json/read.hpp"

namespace dunmora::config {
namespace {

// Kept in the declaration order of NoFocusStrategy. The table serves both directions, reading and
// writing, so a changed order would alter the meaning of values already stored.
constexpr std::string_view kNoFocusNames[] = {"KeepLastWindow", "Pause", "DimAll"};

using json::defaulted;
using json::optional;
using json::required;

// Wraps the list template as a plain function so that it can serve as the field reader for
// "allowedTools".
util::Expected<std::vector<std::string>> read_string_list(const Value& v) {
    return json::read_list<std::string, json::read_string>(v);
}

}  // namespace

// The value must be a declared enumerator, since it indexes the table directly. The result can be
// used as a C string because the views cover whole string literals.
const char* name_of(NoFocusStrategy s) { return kNoFocusNames[static_cast<int>(s)].data(); }

Expected<NoFocusStrategy> read_no_focus_strategy(const Value& v) {
    return json::read_unit_enum<NoFocusStrategy>(v, kNoFocusNames);
}

Expected<GeneralConfig> read_general_config(const Value& v) {
    using G = GeneralConfig;
    // Built on the first call and shared by later ones. The order of the fields is also their
    // position when the record comes as an array, so a new field belongs at the end. The last
    // three have fallbacks, so a record without them still reads; a missing "language" is an
    // error.
    static const json::RecordSpec<G> spec("GeneralConfig",
        {
            required("autostart", &G::autostart, json::read_bool),
            required("no_focus_strategy", &G::no_focus_strategy, read_no_focus_strategy),
            optional("reveal_modifier", &G::reveal_modifier, json::read_string),
            required("language", &G::language, json::read_string),
            defaulted("follow_system_appearance", &G::follow_system_appearance, json::read_bool, false),
            defaulted("start_minimized", &G::start_minimized, json::read_bool, false),
            defaulted("pause_on_system_view", &G::pause_on_system_view, json::read_bool, true),
        });
    return spec.read(v);
}

Expected<UiThemeConfig> read_ui_theme(const Value& v) {
    using T = UiThemeConfig;
    static const json::RecordSpec<T> spec("UiThemeConfig",
        {defaulted("theme", &T::theme, json::read_string, std::string("apple"))});
    return spec.read(v);
}

Expected<McpConfig> read_mcp_config(const Value& v) {
    using M = McpConfig;
    static const json::RecordSpec<M> spec("McpConfig",
        {
            defaulted("enabled", &M::enabled, json::read_bool, false),
            defaulted("port", &M::port, json::read_u16, std::uint16_t{18788}),
            defaulted("token", &M::token, json::read_string, std::string()),
            optional("allowedTools", &M::allowed_tools, read_string_list, json::Presence::OptionalDefaulted),
        });
    return spec.read(v);
}

void emit_no_focus_strategy(Emitter& e, NoFocusStrategy s) { e.string(name_of(s)); }

void emit_general_config(Emitter& e, const GeneralConfig& g) {
    e.begin_object();
    e.key("autostart"); e.boolean(g.autostart);
    // The comma operator runs its left side first, so the key is still written before the value.
    e.key("no_focus_strategy"), emit_no_focus_strategy(e, g.no_focus_strategy);
    e.key("reveal_modifier");
    // An unset modifier is written as null, so the key is present either way.
    if (g.reveal_modifier) e.string(*g.reveal_modifier); else e.null();
    e.key("language"); e.string(g.language);
    e.key("follow_system_appearance"); e.boolean(g.follow_system_appearance);
    e.key("start_minimized"); e.boolean(g.start_minimized);
    e.key("pause_on_system_view"); e.boolean(g.pause_on_system_view);
    e.end_object();
}

void emit_ui_theme(Emitter& e, const UiThemeConfig& t) {
    e.begin_object();
    e.key("theme"); e.string(t.theme);
    e.end_object();
}

void emit_mcp_config(Emitter& e, const McpConfig& m) {
    e.begin_object();
    e.key("enabled"); e.boolean(m.enabled);
    e.key("port"); e.uint(m.port);
    e.key("token"); e.string(m.token);
    e.key("allowedTools");
    // No list and an empty list are different values: the first is written as null, the second as
    // [].
    if (m.allowed_tools) {
        e.begin_array();
        for (const auto& tool : *m.allowed_tools) e.string(tool);
        e.end_array();
    } else {
        e.null();
    }
    e.end_object();
}

}  // namespace dunmora::config
