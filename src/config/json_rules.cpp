// JSON form of exception rules, display settings and hotkey bindings.
#include "config/json.hpp"
#include "json/read.hpp"

namespace dunmora::config {
namespace {

// The three tables here are indexed by position. Rule types and display modes follow their
// enumerators, while the action names follow the alternatives of the HotkeyAction variant.
// Reordering one side alone would write the wrong names.
constexpr std::string_view kRuleTypeNames[] = {"DimExempt", "PauseWhenFrontmost"};
constexpr std::string_view kDisplayModeNames[] = {"PerDisplayFocus", "DimUnfocusedOnly"};
// Three places depend on this order: emit_hotkey_action looks names up by variant index, and
// read_hotkey_action tests for index 4 and switches on 0 to 2, leaving 3 to its default.
constexpr std::string_view kHotkeyActionNames[] = {"Toggle", "IntensityUp", "IntensityDown", "TempReveal",
                                                   "ActivateProfile"};

using json::optional;
using json::required;

}  // namespace

const char* name_of(RuleType t) { return kRuleTypeNames[static_cast<int>(t)].data(); }
const char* name_of(DisplayMode m) { return kDisplayModeNames[static_cast<int>(m)].data(); }

Expected<RuleType> read_rule_type(const Value& v) { return json::read_unit_enum<RuleType>(v, kRuleTypeNames); }

Expected<DisplayMode> read_display_mode(const Value& v) {
    return json::read_unit_enum<DisplayMode>(v, kDisplayModeNames);
}

// Accepts two shapes, chosen by the tag. Toggle, IntensityUp, IntensityDown and TempReveal carry
// no content, while ActivateProfile carries a string, the profile id. An error from any step is
// passed up unchanged.
Expected<HotkeyAction> read_hotkey_action(const Value& v) {
    auto tag = json::read_tag(v, kHotkeyActionNames);
    if (!tag) return tag.take_error();
    // Index 4 is "ActivateProfile" in kHotkeyActionNames. Its content is unwrapped twice, once
    // from the Expected and once to reach the value itself, and must be a string.
    if (tag->index == 4) {
        auto content = json::expect_newtype(*tag);
        if (!content) return content.take_error();
        auto id = json::read_string(**content);
        if (!id) return id.take_error();
        return HotkeyAction{hotkey::ActivateProfile{std::move(id).value()}};
    }
    // One check serves the four actions without content, so it has to come before the switch,
    // which looks at the index alone.
    if (auto st = json::expect_unit(*tag); !st) return st.take_error();
    switch (tag->index) {
        case 0: return HotkeyAction{hotkey::Toggle{}};
        case 1: return HotkeyAction{hotkey::IntensityUp{}};
        case 2: return HotkeyAction{hotkey::IntensityDown{}};
        // Only index 3 arrives here, since 4 has already returned. A name added to the table needs
        // its own case, or it would be read as TempReveal.
        default: return HotkeyAction{hotkey::TempReveal{}};
    }
}

Expected<AppRule> read_rule(const Value& v) {
    using R = AppRule;
    static const json::RecordSpec<R> spec("AppRule",
        {
            required("id", &R::id, json::read_string),
            required("process_name", &R::process_name, json::read_string),
            required("rule_type", &R::rule_type, read_rule_type),
            required("enabled", &R::enabled, json::read_bool),
        });
    return spec.read(v);
}

Expected<DisplayConfig> read_display_config(const Value& v) {
    using D = DisplayConfig;
    // The three optional fields stay empty optionals when they carry no value, which keeps "no
    // override" apart from an override of 0.
    static const json::RecordSpec<D> spec("DisplayConfig",
        {
            required("display_id", &D::display_id, json::read_string),
            required("enabled", &D::enabled, json::read_bool),
            optional("intensity_override", &D::intensity_override, json::read_u8),
            optional("mode_override", &D::mode_override, read_display_mode),
            optional("profile_id", &D::profile_id, json::read_string),
        });
    return spec.read(v);
}

Expected<HotkeyBinding> read_hotkey_binding(const Value& v) {
    using H = HotkeyBinding;
    static const json::RecordSpec<H> spec("HotkeyBinding",
        {
            required("action", &H::action, read_hotkey_action),
            required("accelerator", &H::accelerator, json::read_string),
            required("enabled", &H::enabled, json::read_bool),
        });
    return spec.read(v);
}

// The keys mirror the read_rule spec, and rule_type goes out as its name, not its number, so the
// stored text does not depend on the enumerator values.
void emit_rule(Emitter& e, const AppRule& r) {
    e.begin_object();
    e.key("id"); e.string(r.id);
    e.key("process_name"); e.string(r.process_name);
    e.key("rule_type"); e.string(name_of(r.rule_type));
    e.key("enabled"); e.boolean(r.enabled);
    e.end_object();
}

void emit_display_config(Emitter& e, const DisplayConfig& d) {
    e.begin_object();
    e.key("display_id"); e.string(d.display_id);
    e.key("enabled"); e.boolean(d.enabled);
    e.key("intensity_override");
    // An override of 0 is written as the number 0 and a missing one as null. The test is on the
    // optional, not on the value it holds.
    if (d.intensity_override) e.uint(*d.intensity_override); else e.null();
    e.key("mode_override");
    if (d.mode_override) e.string(name_of(*d.mode_override)); else e.null();
    e.key("profile_id");
    if (d.profile_id) e.string(*d.profile_id); else e.null();
    e.end_object();
}

// The inverse of read_hotkey_action. ActivateProfile with id "p1" becomes
// {"ActivateProfile":"p1"}, and the other actions become a bare string.
void emit_hotkey_action(Emitter& e, const HotkeyAction& a) {
    if (const auto* activate = std::get_if<hotkey::ActivateProfile>(&a)) {
        e.begin_object();
        e.key("ActivateProfile"); e.string(activate->profile_id);
        e.end_object();
        return;
    }
    // The variant index selects the name: IntensityDown is alternative 2 and gives
    // "IntensityDown". Index 4 has already returned above.
    e.string(kHotkeyActionNames[a.index()]);
}

void emit_hotkey_binding(Emitter& e, const HotkeyBinding& b) {
    e.begin_object();
    // The action writes its own value, a string or an object, so the key must be emitted
    // immediately before this call.
    e.key("action"); emit_hotkey_action(e, b.action);
    e.key("accelerator"); e.string(b.accelerator);
    e.key("enabled"); e.boolean(b.enabled);
    e.end_object();
}

}  // namespace dunmora::config
