// JSON form of the configuration root and of the imported sections.
#include "config/defaults.hpp"
#include "config/json.hpp"
#include "json/read.hpp"

namespace dunmora::config {
namespace {

using json::defaulted;
using json::read_list;
using json::required;

// The seven portable sections, shared by both roots.
template <class R>
std::vector<json::FieldSpec<R>> portable_sections() {
    // The member pointers are taken from R, so AppConfig and ImportedConfig must both have these
    // seven members under the same names and types. A section added here is read for both roots at
    // once. Only triggers has a fallback, the empty list.
    return {
        required("profiles", &R::profiles, read_profiles),
        required("active_profile_id", &R::active_profile_id, json::read_string),
        required("rules", &R::rules, read_list<AppRule, read_rule>),
        required("displays", &R::displays, read_list<DisplayConfig, read_display_config>),
        required("hotkeys", &R::hotkeys, read_list<HotkeyBinding, read_hotkey_binding>),
        required("general", &R::general, read_general_config),
        defaulted("triggers", &R::triggers, read_triggers, std::vector<AutomationTrigger>{}),
    };
}

}  // namespace

Expected<AppConfig> read_app_config(const Value& v) {
    // The lambda runs once, when the static is first initialised, so the default theme and MCP
    // settings are computed then and kept for later calls. It joins three groups into ten fields:
    // version, the seven shared sections, then ui_theme and mcp.
    static const json::RecordSpec<AppConfig> spec("AppConfig", [] {
        std::vector<json::FieldSpec<AppConfig>> fields;
        fields.push_back(defaulted("version", &AppConfig::version, json::read_u32, kSchemaVersion));
        // The loop keeps the temporary vector alive until it ends, which is what makes moving its
        // elements out valid.
        for (auto& f : portable_sections<AppConfig>()) fields.push_back(std::move(f));
        fields.push_back(defaulted("ui_theme", &AppConfig::ui_theme, read_ui_theme, default_ui_theme()));
        fields.push_back(defaulted("mcp", &AppConfig::mcp, read_mcp_config, default_mcp_config()));
        return fields;
    }());
    return spec.read(v);
}

Expected<ImportedConfig> read_imported_config(const Value& v) {
    // This spec has no field for version, ui_theme or mcp, so an import cannot supply values for
    // them through ImportedConfig.
    static const json::RecordSpec<ImportedConfig> spec("ImportedConfig", portable_sections<ImportedConfig>());
    return spec.read(v);
}

// Writes the ten keys that read_app_config knows, and the spellings must stay in step with its
// spec. It passes c.mcp on unchanged; removing the token is the job of config_reply_body, so a
// caller with another audience must strip it first.
void emit_app_config(Emitter& e, const AppConfig& c) {
    e.begin_object();
    e.key("version"); e.uint(c.version);
    e.key("profiles"); emit_profiles(e, c.profiles);
    e.key("active_profile_id"); e.string(c.active_profile_id);
    e.key("rules"); json::emit_list(e, c.rules, emit_rule);
    e.key("displays"); json::emit_list(e, c.displays, emit_display_config);
    e.key("hotkeys"); json::emit_list(e, c.hotkeys, emit_hotkey_binding);
    e.key("general"); emit_general_config(e, c.general);
    e.key("triggers"); emit_triggers(e, c.triggers);
    e.key("ui_theme"); emit_ui_theme(e, c.ui_theme);
    e.key("mcp"); emit_mcp_config(e, c.mcp);
    e.end_object();
}

std::string config_reply_body(const AppConfig& config) {
    // The MCP token is a secret: it stays in the store and never reaches the web windows.
    AppConfig shown = config;
    // Only the copy is changed, so the caller's configuration keeps its token. The clearing has to
    // come before write_config_json, which serialises whatever the copy holds at that point.
    shown.mcp.token.clear();
    std::string out;
    write_config_json(shown, out);
    return out;
}

}  // namespace dunmora::config
