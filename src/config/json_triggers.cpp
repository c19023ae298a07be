// JSON form of automation triggers.
#include "config/json.hpp"
#include "json/read.hpp"

namespace dunmora::config {
namespace {

// The order must follow the TriggerSource alternatives: the writer looks names up by variant
// index, and the reader switches on the position of the name found.
constexpr std::string_view kSourceNames[] = {"TimeOfDay", "Interval", "Appearance"};
// The order must follow the TriggerAction alternatives in the same way. RemindBreak at index 3 is
// the one action without a body, and the reader has a separate case for it.
constexpr std::string_view kActionNames[] = {"SetEnabled", "ActivateProfile", "SetIntensity", "RemindBreak",
                                             "ForceBreak"};

using json::defaulted;
using json::required;

// The body of a struct variant, read into its record and wrapped in the enumeration.
template <class Variant, class Body>
Expected<Variant> read_body(const json::Tag& tag, const json::RecordSpec<Body>& spec) {
    // Two steps can fail: the tag may not carry a struct body, or the body may not satisfy the
    // record spec. Either error is returned as it is.
    auto body = json::expect_struct_body(tag);
    if (!body) return body.take_error();
    auto record = spec.read_object(**body);
    if (!record) return record.take_error();
    // The variant picks its alternative from the type of the record, so Body must be one of the
    // alternatives of Variant.
    return Variant{std::move(record).value()};
}

// One body key: {"<key>": value}.
template <class T, class F>
void emit_body(Emitter& e, std::string_view variant, std::string_view key, const T& value, F write) {
    // Two objects are nested, the variant name outside and the single field inside. Variant
    // "Interval", key "every_min" and value 30 give {"Interval":{"every_min":30}}. The write
    // callback must emit exactly one value, because it follows a key.
    e.begin_object();
    e.key(variant);
    e.begin_object();
    e.key(key);
    write(value);
    e.end_object();
    e.end_object();
}

}  // namespace

Expected<TriggerSource> read_trigger_source(const Value& v) {
    // The three specs are built on the first call, before the tag is looked at, whichever variant
    // that call holds. Later calls only select one of them.
    static const json::RecordSpec<source::TimeOfDay> time_of_day(
        "TimeOfDay", {required("time", &source::TimeOfDay::time, json::read_string)});
    static const json::RecordSpec<source::Interval> interval(
        "Interval", {required("every_min", &source::Interval::every_min, json::read_u32)});
    static const json::RecordSpec<source::Appearance> appearance(
        "Appearance", {required("dark", &source::Appearance::dark, json::read_bool)});
    auto tag = json::read_tag(v, kSourceNames);
    if (!tag) return tag.take_error();
    switch (tag->index) {
        case 0: return read_body<TriggerSource>(*tag, time_of_day);
        case 1: return read_body<TriggerSource>(*tag, interval);
        // Index 2, Appearance, lands here. A fourth source needs a case of its own, or its body
        // would be read with the Appearance spec.
        default: return read_body<TriggerSource>(*tag, appearance);
    }
}

Expected<TriggerAction> read_trigger_action(const Value& v) {
    static const json::RecordSpec<action::SetEnabled> set_enabled(
        "SetEnabled", {required("enabled", &action::SetEnabled::enabled, json::read_bool)});
    static const json::RecordSpec<action::ActivateProfile> activate(
        "ActivateProfile", {required("profile_id", &action::ActivateProfile::profile_id, json::read_string)});
    static const json::RecordSpec<action::SetIntensity> set_intensity(
        "SetIntensity", {required("intensity", &action::SetIntensity::intensity, json::read_u8)});
    static const json::RecordSpec<action::ForceBreak> force_break(
        "ForceBreak", {required("duration_min", &action::ForceBreak::duration_min, json::read_u32)});
    // The tag decides which spec is applied, so the body is not examined until the variant name is
    // known to be in kActionNames.
    auto tag = json::read_tag(v, kActionNames);
    if (!tag) return tag.take_error();
    switch (tag->index) {
        case 0: return read_body<TriggerAction>(*tag, set_enabled);
        case 1: return read_body<TriggerAction>(*tag, activate);
        case 2: return read_body<TriggerAction>(*tag, set_intensity);
        // RemindBreak has no fields and therefore no spec. It must come as a unit variant, and the
        // empty alternative is built directly.
        case 3:
            if (auto st = json::expect_unit(*tag); !st) return st.take_error();
            return TriggerAction{action::RemindBreak{}};
        // Index 4, ForceBreak, is the remaining value. The cases follow the positions in
        // kActionNames, so a new name must be given its own case here.
        default: return read_body<TriggerAction>(*tag, force_break);
    }
}

Expected<AutomationTrigger> read_trigger(const Value& v) {
    using T = AutomationTrigger;
    // Only enabled has a fallback, true, the same as the member initializer in AutomationTrigger.
    // The nested trigger and action go through their own tagged readers.
    static const json::RecordSpec<T> spec("AutomationTrigger",
        {
            required("id", &T::id, json::read_string),
            required("name", &T::name, json::read_string),
            defaulted("enabled", &T::enabled, json::read_bool, true),
            required("trigger", &T::trigger, read_trigger_source),
            required("action", &T::action, read_trigger_action),
        });
    return spec.read(v);
}

Expected<std::vector<AutomationTrigger>> read_triggers(const Value& v) {
    return json::read_list<AutomationTrigger, read_trigger>(v);
}

void emit_trigger_source(Emitter& e, const TriggerSource& s) {
    // The name comes from the variant index and the body from the visit, so both describe the same
    // alternative as long as the table order holds.
    const auto name = kSourceNames[s.index()];
    std::visit(
        [&](const auto& body) {
            using B = std::decay_t<decltype(body)>;
            // The branches are chosen at compile time because each body has different members, and
            // a plain if would not compile. The last branch assumes Appearance, so a new source
            // without a dark member stops the build here.
            if constexpr (std::is_same_v<B, source::TimeOfDay>)
                emit_body(e, name, "time", body.time, [&](const std::string& t) { e.string(t); });
            else if constexpr (std::is_same_v<B, source::Interval>)
                emit_body(e, name, "every_min", body.every_min, [&](std::uint32_t n) { e.uint(n); });
            else
                emit_body(e, name, "dark", body.dark, [&](bool b) { e.boolean(b); });
        },
        s);
}

void emit_trigger_action(Emitter& e, const TriggerAction& a) {
    const auto name = kActionNames[a.index()];
    std::visit(
        [&](const auto& body) {
            using B = std::decay_t<decltype(body)>;
            // Four actions are written as a name around one field, for example
            // {"SetIntensity":{"intensity":40}}. The last branch writes only the name, as
            // read_trigger_action expects for RemindBreak. A new action with fields must get its
            // own branch, since that fallback would compile for it and drop its data.
            if constexpr (std::is_same_v<B, action::SetEnabled>)
                emit_body(e, name, "enabled", body.enabled, [&](bool b) { e.boolean(b); });
            else if constexpr (std::is_same_v<B, action::ActivateProfile>)
                emit_body(e, name, "profile_id", body.profile_id, [&](const std::string& s) { e.string(s); });
            else if constexpr (std::is_same_v<B, action::SetIntensity>)
                emit_body(e, name, "intensity", body.intensity, [&](std::uint8_t n) { e.uint(n); });
            else if constexpr (std::is_same_v<B, action::ForceBreak>)
                emit_body(e, name, "duration_min", body.duration_min, [&](std::uint32_t n) { e.uint(n); });
            else
                e.string(name);  // RemindBreak
        },
        a);
}

// The keys must match the read_trigger spec. The enabled flag is written even when it is true,
// although the reader has a fallback for it.
void emit_trigger(Emitter& e, const AutomationTrigger& t) {
    e.begin_object();
    e.key("id"); e.string(t.id);
    e.key("name"); e.string(t.name);
    e.key("enabled"); e.boolean(t.enabled);
    e.key("trigger"); emit_trigger_source(e, t.trigger);
    e.key("action"); emit_trigger_action(e, t.action);
    e.end_object();
}

void emit_triggers(Emitter& e, const std::vector<AutomationTrigger>& ts) { json::emit_list(e, ts, emit_trigger); }

}  // namespace dunmora::config
