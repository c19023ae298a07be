/*
 * Turns the JSON of one configuration edit into the matching ConfigOp alternative, and an edit's
 * outcome into JSON text. A tag is first looked up in a name table; the index found selects the
 * switch case, which reads the tag's content into that alternative's struct. The name table, the
 * variant's alternatives and the case numbers share one numbering, so they have to change
 * together. The IPC entry point only finds the argument and wraps error texts; the reading itself
 * is the same with or without it. Nothing here applies an edit or checks it against the current
 * configuration.
 */
#include "config/config_op.hpp"

#include "config/json.hpp"
#include "json/read.hpp"

namespace dunmora::config {
namespace {

// The position carries the meaning: entry i names alternative i of ConfigOp and is read by case i
// in config_op_struct_variant. "delete_rules", for example, stands at index 11, as op::DeleteRules
// does in the variant, and case 11 reads its ids.
constexpr std::string_view kOpNames[] = {
    "create_profile", "update_profile", "duplicate_profile", "delete_profile", "move_profile",
    "create_trigger", "update_trigger", "delete_trigger",    "seed_preset_triggers", "create_rule",
    "update_rule",    "delete_rules",   "set_rule_enabled",  "update_display", "reset_display",
    "update_hotkey",  "reset_hotkeys",  "update_general",    "set_ui_theme",   "set_mcp",
    "import_config",
};
// This catches a missing or surplus name only. Two swapped names still compile, and would then
// pair each tag with the other's struct.
static_assert(std::size(kOpNames) == std::variant_size_v<ConfigOp>);

// Kept in the declaration order of ProfileTemplate: standard, then eye_care.
constexpr std::string_view kTemplateNames[] = {"standard", "eye_care"};

using json::optional;
using json::required;

Expected<ProfileTemplate> read_template(const Value& v) {
    return json::read_unit_enum<ProfileTemplate>(v, kTemplateNames);
}

// Gives the list template the plain one-argument form that read_single takes as its reader.
Expected<std::vector<std::string>> read_ids(const Value& v) {
    return json::read_list<std::string, json::read_string>(v);
}

// Reads the body of a struct variant into Op and wraps it.
template <class Op>
Expected<ConfigOp> read_op(const Value* content, const json::RecordSpec<Op>& spec) {
    // Op already fixes the variant, so the same 0 is passed for all ops and only the content
    // matters. The content is nullptr when the edit came as a bare name.
    auto body = json::expect_struct_body(json::Tag{0, content});
    if (!body) return body.take_error();
    auto record = spec.read_object(**body);
    if (!record) return record.take_error();
    return ConfigOp{std::move(record).value()};
}

template <class Op>
Expected<ConfigOp> read_unit_op(const Value* content) {
    // Ops without fields have nothing to read, but their content is still checked before the empty
    // struct is made.
    if (auto st = json::expect_unit(json::Tag{0, content}); !st) return st.take_error();
    return ConfigOp{Op{}};
}

// A variant with a single argument read by `reader`.
template <class Op, class T, class F>
Expected<ConfigOp> read_single(const Value* content, std::string_view key, T Op::*member, F reader) {
    // There is one static spec per combination of Op, T and F, built from the key, member and
    // reader of the first call. Later calls with the same combination reuse it whatever key they
    // pass. This works because each case below names an Op of its own; a second single-field
    // reading of the same Op and types would silently get the first one's key.
    static const json::RecordSpec<Op> spec("", {required(key, member, reader)});
    return read_op(content, spec);
}

}  // namespace

std::span<const std::string_view> config_op_names() { return kOpNames; }

// The reverse of config_op_variant_id: an op holding DeleteTrigger has index 7 and gives
// "delete_trigger".
std::string_view config_op_name(const ConfigOp& op) { return kOpNames[op.index()]; }

util::Expected<std::size_t> config_op_variant_id(std::string_view name) {
    // The comparison is exact, so case counts: "Delete_Rules" ends in the unknown-variant error.
    for (std::size_t i = 0; i < std::size(kOpNames); ++i)
        if (kOpNames[i] == name) return i;
    return json::unknown_variant(name, kOpNames);
}

util::Expected<ConfigOp> config_op_struct_variant(std::string_view name, const Value* content) {
    // The tag is resolved before the content is looked at, so an unknown tag is the error reported
    // even if the content is malformed too.
    auto id = config_op_variant_id(name);
    if (!id) return id.take_error();
    switch (*id) {
        case 0: {
            using O = op::CreateProfile;
            // The specs with two fields are written out here because read_single handles just one.
            // Being static, each is built the first time its case runs and reused afterwards.
            static const json::RecordSpec<O> spec("", {optional("name", &O::name, json::read_string),
                                                       optional("template", &O::template_, read_template)});
            return read_op(content, spec);
        }
        case 1: return read_single(content, "profile", &op::UpdateProfile::profile, read_profile);
        case 2: {
            using O = op::DuplicateProfile;
            static const json::RecordSpec<O> spec("", {required("id", &O::id, json::read_string),
                                                       optional("name", &O::name, json::read_string)});
            return read_op(content, spec);
        }
        case 3: return read_single(content, "id", &op::DeleteProfile::id, json::read_string);
        case 4: {
            using O = op::MoveProfile;
            // The direction is only read as a number here; what a given value does is not decided
            // in this function.
            static const json::RecordSpec<O> spec("", {required("id", &O::id, json::read_string),
                                                       required("direction", &O::direction, json::read_i8)});
            return read_op(content, spec);
        }
        case 5: return read_single(content, "trigger", &op::CreateTrigger::trigger, read_trigger);
        case 6: return read_single(content, "trigger", &op::UpdateTrigger::trigger, read_trigger);
        case 7: return read_single(content, "id", &op::DeleteTrigger::id, json::read_string);
        case 8: return read_unit_op<op::SeedPresetTriggers>(content);
        case 9: {
            using O = op::CreateRule;
            static const json::RecordSpec<O> spec("", {required("process_name", &O::process_name, json::read_string),
                                                       required("rule_type", &O::rule_type, read_rule_type)});
            return read_op(content, spec);
        }
        case 10: return read_single(content, "rule", &op::UpdateRule::rule, read_rule);
        case 11: return read_single(content, "ids", &op::DeleteRules::ids, read_ids);
        case 12: {
            using O = op::SetRuleEnabled;
            static const json::RecordSpec<O> spec("", {required("id", &O::id, json::read_string),
                                                       required("enabled", &O::enabled, json::read_bool)});
            return read_op(content, spec);
        }
        case 13: return read_single(content, "config", &op::UpdateDisplay::config, read_display_config);
        case 14: return read_single(content, "display_id", &op::ResetDisplay::display_id, json::read_string);
        case 15: return read_single(content, "binding", &op::UpdateHotkey::binding, read_hotkey_binding);
        case 16: return read_unit_op<op::ResetHotkeys>(content);
        case 17: return read_single(content, "general", &op::UpdateGeneral::general, read_general_config);
        case 18: return read_single(content, "theme", &op::SetUiTheme::theme, json::read_string);
        case 19: return read_single(content, "mcp", &op::SetMcp::mcp, read_mcp_config);
        // Index 20, import_config. config_op_variant_id yields only 0 to 20, so no error branch is
        // needed. A new op added to the table and the variant without its own case would land here
        // and be read as an import.
        default: return read_single(content, "imported", &op::ImportConfig::imported, read_imported_config);
    }
}

util::Expected<ConfigOp> read_config_op(const Value& v) {
    // Two forms are accepted. The string "reset_hotkeys" is a bare tag without content; in
    // {"delete_profile": {"id": "p1"}} the key is the tag and the inner object the content, which
    // case 3 reads.
    if (v.is_string()) return config_op_struct_variant(v.get_ref<const std::string&>(), nullptr);
    if (!v.is_object()) return json::invalid_type(v, "string or map");
    // Exactly one key is required: an empty object has no first entry for the next line to read,
    // and with two keys it would be unclear which edit is meant.
    if (v.size() != 1) return json::not_single_key_map();
    return config_op_struct_variant(v.begin().key(), &v.begin().value());
}

util::Expected<ConfigOp> config_op_from_args(const ipc::Payload& args) {
    constexpr std::string_view kCommand = "apply_config_op";
    auto op = ipc::find_arg(kCommand, args, "op");
    // A failed lookup and a failed reading are wrapped the same way, so the requester sees one
    // error format for both.
    if (!op) return util::fail(ipc::invalid_args("op", kCommand, op.error()));
    auto read = read_config_op(**op);
    if (!read) return util::fail(ipc::invalid_args("op", kCommand, read.error()));
    return read;
}

// The keys come in a fixed order, and "profile" and "rule" are written as null when the edit
// produced none, so a consumer can count on all five keys. The nested writers have to append to
// the string, since the text before them is already in it.
std::string write_config_op_outcome(const ConfigOpOutcome& outcome) {
    std::string out = "{\"config\":";
    write_config_json(outcome.config, out);
    out += ",\"profile\":";
    if (outcome.profile) write_profile_json(*outcome.profile, out); else out += "null";
    out += ",\"rule\":";
    if (outcome.rule) write_rule_json(*outcome.rule, out); else out += "null";
    out += ",\"hotkeys_changed\":";
    out += outcome.hotkeys_changed ? "true" : "false";
    out += ",\"general_changed\":";
    out += outcome.general_changed ? "true" : "false";
    out += '}';
    return out;
}

}  // namespace dunmora::config
