// The JSON form of every configuration record.
//
// Each record R has one reader `read_R` (object or positional array, the first failure's
// text) and one writer `emit_R`. From those come the four operations the callers use:
//   R_from_value(Value)        takes a tree over (store, import file)
//   R_from_argument(const Value&) borrows it (IPC arguments)
//   R_to_value(const R&)       a value tree whose objects sort their keys (store, export)
//   write_R_json(const R&, out) compact text in declaration order (replies, events)
#pragma once

#include <string>
#include <vector>

#include "config/types.hpp"
#include "json/emit.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::config {

using json::Emitter;
using json::Value;
using util::Expected;

// --- readers -----------------------------------------------------------------------------
Expected<GeneralConfig> read_general_config(const Value& v);
// Accepts the names that name_of gives, "KeepLastWindow", "Pause" and "DimAll", so a written value
// reads back as the same strategy.
Expected<NoFocusStrategy> read_no_focus_strategy(const Value& v);
// A missing theme reads as "apple". Any string is accepted, because the reader does not compare it
// with a list of themes.
Expected<UiThemeConfig> read_ui_theme(const Value& v);
// The enabled flag, port and token have fallbacks, so a record without them still reads. The tool
// list has the key "allowedTools", in camel case unlike its neighbours.
Expected<McpConfig> read_mcp_config(const Value& v);
// The readers share one signature, so they can be passed as field readers to a RecordSpec or to
// read_single in config_op.cpp. A different parameter or return type would break those uses.
Expected<Profile> read_profile(const Value& v);
// The list has a reader and an emitter of its own so that the macro below can give it the same
// four operations as a single record.
Expected<std::vector<Profile>> read_profiles(const Value& v);
Expected<AnimationConfig> read_animation(const Value& v);
// For this enumeration, as for ProfileAppearance, RuleType and DisplayMode, the writing side
// declared here is name_of and not an emit function.
Expected<FocusMode> read_focus_mode(const Value& v);
Expected<ProfileAppearance> read_profile_appearance(const Value& v);
Expected<AppRule> read_rule(const Value& v);
Expected<RuleType> read_rule_type(const Value& v);
Expected<DisplayConfig> read_display_config(const Value& v);
Expected<DisplayMode> read_display_mode(const Value& v);
Expected<HotkeyBinding> read_hotkey_binding(const Value& v);
Expected<HotkeyAction> read_hotkey_action(const Value& v);
Expected<TriggerSource> read_trigger_source(const Value& v);
Expected<TriggerAction> read_trigger_action(const Value& v);
Expected<AutomationTrigger> read_trigger(const Value& v);
Expected<std::vector<AutomationTrigger>> read_triggers(const Value& v);
Expected<AppConfig> read_app_config(const Value& v);
// There is no emitter for ImportedConfig, so it gets only the two reading operations at the end of
// this header and stays out of the macro list.
Expected<ImportedConfig> read_imported_config(const Value& v);

// --- writers -----------------------------------------------------------------------------
void emit_general_config(Emitter& e, const GeneralConfig& g);
// Writes a bare string, not an object, so inside an object the caller has to write the key first.
void emit_no_focus_strategy(Emitter& e, NoFocusStrategy s);
void emit_ui_theme(Emitter& e, const UiThemeConfig& t);
// Writes the token as it is held. Output that must not carry it has to go through
// config_reply_body or clear the field beforehand.
void emit_mcp_config(Emitter& e, const McpConfig& m);
// The emitters write into an Emitter shared with the caller, so one that opens an object or array
// has to close it again before returning, or what the caller writes next ends up nested inside.
void emit_profile(Emitter& e, const Profile& p);
void emit_profiles(Emitter& e, const std::vector<Profile>& ps);
void emit_rule(Emitter& e, const AppRule& r);
void emit_display_config(Emitter& e, const DisplayConfig& d);
void emit_hotkey_action(Emitter& e, const HotkeyAction& a);
void emit_hotkey_binding(Emitter& e, const HotkeyBinding& b);
void emit_trigger_source(Emitter& e, const TriggerSource& s);
void emit_trigger_action(Emitter& e, const TriggerAction& a);
void emit_trigger(Emitter& e, const AutomationTrigger& t);
void emit_triggers(Emitter& e, const std::vector<AutomationTrigger>& ts);
void emit_app_config(Emitter& e, const AppConfig& c);

// Enumeration names in declaration order.
const char* name_of(NoFocusStrategy s);
const char* name_of(FocusMode m);
const char* name_of(ProfileAppearance a);
const char* name_of(RuleType t);
const char* name_of(DisplayMode m);

// --- the named operations ----------------------------------------------------------------
#define DUNMORA_CONFIG_JSON_OPS(R, stem, reader, emitter)                                    \
    inline Expected<R> stem##_from_value(Value v) { return reader(v); }                     \
    inline Expected<R> stem##_from_argument(const Value& v) { return reader(v); }           \
    inline Value stem##_to_value(const R& r) { return json::to_value<R>(emitter, r); }     \
    inline void write_##stem##_json(const R& r, std::string& out) {                          \
        json::write_text<R>(emitter, r, out);                                                \
    }

// This line defines general_config_from_value, general_config_from_argument,
// general_config_to_value and write_general_config_json; a text search for those names will not
// find their definitions. Both reading forms call the same reader, so they accept the same input
// and give the same errors. A type with a comma between template arguments would be split into two
// macro arguments and needs an alias first.
DUNMORA_CONFIG_JSON_OPS(GeneralConfig, general_config, read_general_config, emit_general_config)
DUNMORA_CONFIG_JSON_OPS(UiThemeConfig, ui_theme, read_ui_theme, emit_ui_theme)
DUNMORA_CONFIG_JSON_OPS(McpConfig, mcp_config, read_mcp_config, emit_mcp_config)
DUNMORA_CONFIG_JSON_OPS(Profile, profile, read_profile, emit_profile)
DUNMORA_CONFIG_JSON_OPS(std::vector<Profile>, profiles, read_profiles, emit_profiles)
DUNMORA_CONFIG_JSON_OPS(AppRule, rule, read_rule, emit_rule)
DUNMORA_CONFIG_JSON_OPS(DisplayConfig, display_config, read_display_config, emit_display_config)
DUNMORA_CONFIG_JSON_OPS(HotkeyBinding, hotkey_binding, read_hotkey_binding, emit_hotkey_binding)
DUNMORA_CONFIG_JSON_OPS(HotkeyAction, hotkey_action, read_hotkey_action, emit_hotkey_action)
DUNMORA_CONFIG_JSON_OPS(AutomationTrigger, trigger, read_trigger, emit_trigger)
DUNMORA_CONFIG_JSON_OPS(std::vector<AutomationTrigger>, triggers, read_triggers, emit_triggers)
DUNMORA_CONFIG_JSON_OPS(AppConfig, config, read_app_config, emit_app_config)

#undef DUNMORA_CONFIG_JSON_OPS

inline Expected<RuleType> rule_type_from_value(Value v) { return read_rule_type(v); }
// The enumerations without an emitter cannot use the macro, which needs one, so their reading
// pairs are written by hand.
inline Expected<RuleType> rule_type_from_argument(const Value& v) { return read_rule_type(v); }
inline Expected<DisplayMode> display_mode_from_value(Value v) { return read_display_mode(v); }
inline Expected<DisplayMode> display_mode_from_argument(const Value& v) { return read_display_mode(v); }
// This one does have an emitter, but only the reading pair is offered; writing goes through
// emit_no_focus_strategy as part of the general settings.
inline Expected<NoFocusStrategy> no_focus_strategy_from_value(Value v) { return read_no_focus_strategy(v); }
inline Expected<NoFocusStrategy> no_focus_strategy_from_argument(const Value& v) {
    return read_no_focus_strategy(v);
}
// The tree is taken by value, so pass it with std::move: a named variable would otherwise be
// copied whole before the reading starts.
inline Expected<ImportedConfig> imported_config_from_value(Value v) { return read_imported_config(v); }
// Borrows the tree and leaves it unchanged, for callers that still need it afterwards.
inline Expected<ImportedConfig> imported_config_from_argument(const Value& v) { return read_imported_config(v); }

// The reply body of get_config and get_settings: the configuration's compact text, with
// the MCP token written as "".
std::string config_reply_body(const AppConfig& config);

}  // namespace dunmora::config
