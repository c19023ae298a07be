/*
 * Applies configuration edits to the live engine. apply_config_op_engine visits the operation with
 * Apply, whose overloads check their input and return an error before they touch ctx.config, so a
 * failed operation leaves it unchanged. After a success apply_common_tail brings fade, display
 * overlays and the current dim in line with the new configuration, except for the theme and MCP
 * operations. The outcome carries a copy of the whole configuration plus flags that tell the
 * caller whether hotkeys or general settings were replaced. Operations that alter the active
 * profile's intensity also go through engine_set_intensity.
 */
#include "core/engine/config_ops.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "config/defaults.hpp"
#include "core/engine/commands.hpp"
#include "core/engine/displays.hpp"
#include "core/engine/state.hpp"
#include "util/text.hpp"

namespace dunmora::core::engine {

namespace {

using util::is_blank;
namespace op = config::op;

bool has_profile(const std::vector<config::Profile>& profiles, std::string_view id) {
    return std::any_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == id; });
}

// An accelerator that matters for conflicts: enabled and not blank.
bool live_binding(const config::HotkeyBinding& b) { return b.enabled && !is_blank(b.accelerator); }

// Starts from the default profile, so a field not set here keeps its default. The caller assigns
// the id.
config::Profile eye_care_template() {
    auto p = config::default_profile();
    p.name = "Eye Care";
    p.intensity = 55;
    p.color = {255, 168, 80};
    p.animation = {true, 180};
    p.focus_mode = config::FocusMode::SingleWindow;
    p.focus_limit = 1;
    p.appearance = std::nullopt;
    return p;
}

// Decodes one UTF-8 sequence at s[i] (the text is known to be whatever the caller sent, so a
// broken byte is taken as itself).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). It moves i forward by at least one byte in every case, which is what
    // ends the loop in quoted_id. The bounds test in cont sends a sequence cut off at the end of
    // the text to the single-byte fallback.
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    // Lead bytes C0 and C1 are left out because they could only start overlong forms of ASCII. C3
    // A9 gives (0x03 << 6) | 0x29 = 0xE9 and moves i by 2.
    if (b >= 0xC2 && b < 0xE0 && cont(1)) {
        const char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | at(1);
        i += 2;
        return c;
    }
    // E2 80 8B gives (0x2 << 12) | (0 << 6) | 0x0B = 0x200B, the zero-width space, which printable
    // then turns down.
    if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
        const char32_t c = (static_cast<char32_t>(b & 0x0F) << 12) | (at(1) << 6) | at(2);
        i += 3;
        return c;
    }
    if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
        const char32_t c = (static_cast<char32_t>(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        i += 4;
        return c;
    }
    i += 1;
    return b;
}

// False for characters that would be invisible or would reorder the text around them in an error
// message; quoted_id writes those as escapes.
bool printable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c >= 0x80 && c < 0xA0) return false;                  // C1 controls
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F)) return false;  // soft hyphen, zero-width and direction marks
    // Line and paragraph separators, and the embedding and override controls for text direction.
    if (c >= 0x2028 && c <= 0x202E) return false;
    if (c >= 0x2060 && c <= 0x206F) return false;
    // The byte order mark, which is invisible inside a text.
    if (c == 0xFEFF) return false;
    return true;
}

}  // namespace

// Puts the id in double quotes with escapes, so that a message shows exactly where it begins and
// ends. The id a"b becomes "a\"b", and an empty id becomes a pair of quotes.
std::string quoted_id(std::string_view id) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < id.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(id, i);
        switch (c) {
            // Inside the switch, continue goes on with the while loop and so skips the printable
            // test below.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (printable(c))
            out.append(id.substr(start, i - start));
        else
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    out += '"';
    return out;
}

std::string hotkey_action_text(const config::HotkeyAction& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            // The last branch reads profile_id, so a new action without that member fails to
            // compile here instead of getting a wrong text.
            if constexpr (std::is_same_v<A, config::hotkey::Toggle>) return "Toggle";
            else if constexpr (std::is_same_v<A, config::hotkey::IntensityUp>) return "IntensityUp";
            else if constexpr (std::is_same_v<A, config::hotkey::IntensityDown>) return "IntensityDown";
            else if constexpr (std::is_same_v<A, config::hotkey::TempReveal>) return "TempReveal";
            else return "ActivateProfile(" + quoted_id(a.profile_id) + ")";
        },
        action);
}

namespace {

using Result = util::Expected<config::ConfigOpOutcome>;

util::Error unknown_profile(std::string_view id) { return util::fail(fmt::format("unknown profile: {}", id)); }
util::Error unknown_trigger(std::string_view id) { return util::fail(fmt::format("unknown trigger: {}", id)); }
util::Error unknown_rule(std::string_view id) { return util::fail(fmt::format("unknown rule: {}", id)); }

// Each procedure checks everything first and fills `out` (profile, rule, flags); the
// common tail and the config copy are added by the caller.
struct Apply {
    // The operation is taken by non-const reference so that its parts can be moved into the
    // configuration; after such a move they must not be read again.
    EngineContext& ctx;
    config::ConfigOpOutcome& out;
    config::AppConfig& cfg() { return ctx.config; }

    util::Status operator()(op::CreateProfile& o) {
        // An empty optional equals no template, so a request without one starts from the default
        // profile and is named "Standard" on the next line, the same as the standard template.
        auto p = o.template_ == config::ProfileTemplate::eye_care ? eye_care_template() : config::default_profile();
        if (!o.template_ || *o.template_ == config::ProfileTemplate::standard) p.name = "Standard";
        p.id = config::new_id("profile");
        // A missing or blank name keeps the one from the template.
        if (o.name && !is_blank(*o.name)) p.name = *o.name;
        // Copied into the list first and moved into the outcome after, so that both hold the
        // finished profile with its new id.
        cfg().profiles.push_back(p);
        out.profile = std::move(p);
        return {};
    }

    util::Status operator()(op::UpdateProfile& o) {
        if (is_blank(o.profile.name)) return util::fail("profile name must not be empty");
        auto it = std::find_if(cfg().profiles.begin(), cfg().profiles.end(),
                               [&](const auto& p) { return p.id == o.profile.id; });
        if (it == cfg().profiles.end()) return unknown_profile(o.profile.id);
        *it = o.profile;
        // Runs on each update of the active profile, even when the percent is the same: it ends a
        // running force break and switches dimming on, or off at 0. o.profile can still be read
        // because the line above copied it.
        if (o.profile.id == cfg().active_profile_id) engine_set_intensity(ctx, o.profile.intensity);
        return {};
    }

    util::Status operator()(op::DuplicateProfile& o) {
        auto it = std::find_if(cfg().profiles.begin(), cfg().profiles.end(), [&](const auto& p) { return p.id == o.id; });
        if (it == cfg().profiles.end()) return unknown_profile(o.id);
        // The copy and its name are finished before push_back, which may reallocate the list and
        // invalidate the iterator. The duplicate goes to the end, not next to its source.
        auto copy = *it;
        copy.id = config::new_id("profile");
        if (o.name && !is_blank(*o.name)) copy.name = *o.name;
        else copy.name = it->name + " 副本";
        cfg().profiles.push_back(copy);
        out.profile = std::move(copy);
        return {};
    }

    util::Status operator()(op::DeleteProfile& o) {
        auto& profiles = cfg().profiles;
        // All refusals come before the first erase. Keeping the active profile out of reach means
        // active_profile_id never has to be repaired here.
        if (o.id == cfg().active_profile_id)
            return util::fail("cannot delete the active profile; activate another profile first");
        if (profiles.size() < 2) return util::fail("cannot delete the last profile");
        if (!has_profile(profiles, o.id)) return unknown_profile(o.id);
        std::erase_if(profiles, [&](const auto& p) { return p.id == o.id; });
        // References to the deleted profile go with it: displays lose their own profile setting,
        // while triggers that would activate it are removed entirely.
        for (auto& d : cfg().displays)
            if (d.profile_id == o.id) d.profile_id.reset();
        std::erase_if(cfg().triggers, [&](const auto& t) {
            const auto* a = std::get_if<config::action::ActivateProfile>(&t.action);
            return a && a->profile_id == o.id;
        });
        return {};
    }

    util::Status operator()(op::MoveProfile& o) {
        auto& profiles = cfg().profiles;
        auto it = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == o.id; });
        if (it == profiles.end()) return unknown_profile(o.id);
        const auto i = static_cast<std::ptrdiff_t>(it - profiles.begin());
        // Only the sign of direction counts, so 5 moves by one place like 1. A direction of 0
        // swaps the profile with itself and succeeds.
        const auto j = i + (o.direction > 0 ? 1 : o.direction < 0 ? -1 : 0);
        // The indexes are signed so that moving the first profile up gives -1 and is caught here.
        // In a list of three, moving index 2 down gives 3 and fails too.
        if (j < 0 || j >= static_cast<std::ptrdiff_t>(profiles.size()))
            return util::fail("profile already at the boundary");
        std::swap(profiles[static_cast<std::size_t>(i)], profiles[static_cast<std::size_t>(j)]);
        return {};
    }

    util::Status operator()(op::CreateTrigger& o) {
        if (auto s = config::validate_trigger(o.trigger, cfg().profiles); !s) return util::fail(s.error());
        // Any id the caller sent is replaced, so creating can't overwrite a stored trigger.
        o.trigger.id = config::new_id("trigger");
        cfg().triggers.push_back(std::move(o.trigger));
        return {};
    }

    util::Status operator()(op::UpdateTrigger& o) {
        // Validated before the lookup: a trigger that is both invalid and unknown gets the
        // validation error.
        if (auto s = config::validate_trigger(o.trigger, cfg().profiles); !s) return util::fail(s.error());
        auto it = std::find_if(cfg().triggers.begin(), cfg().triggers.end(),
                               [&](const auto& t) { return t.id == o.trigger.id; });
        if (it == cfg().triggers.end()) return unknown_trigger(o.trigger.id);
        *it = std::move(o.trigger);
        return {};
    }

    util::Status operator()(op::DeleteTrigger& o) {
        // erase_if returns the number removed, so 0 means that no trigger had this id.
        if (std::erase_if(cfg().triggers, [&](const auto& t) { return t.id == o.id; }) == 0)
            return unknown_trigger(o.id);
        return {};
    }

    util::Status operator()(op::SeedPresetTriggers&) {
        std::vector<config::AutomationTrigger> add;
        for (auto& preset : config::preset_triggers()) {
            // Presets are matched by id alone. One the user has edited is kept as it is, and one
            // that was deleted is added again.
            const bool stored = std::any_of(cfg().triggers.begin(), cfg().triggers.end(),
                                            [&](const auto& t) { return t.id == preset.id; });
            if (!stored) add.push_back(std::move(preset));
        }
        // Fails only when every preset is already stored; with some of them missing, just those
        // are added.
        if (add.empty()) return util::fail("PRESETS_ALREADY_SEEDED");
        for (auto& t : add) cfg().triggers.push_back(std::move(t));
        return {};
    }

    util::Status operator()(op::CreateRule& o) {
        if (is_blank(o.process_name)) return util::fail("process name must not be empty");
        config::AppRule rule;
        rule.id = config::new_id("rule");
        // Stored without surrounding white space; the blank check above ensures that a name is
        // left.
        rule.process_name = std::string(util::trim_unicode(o.process_name));
        rule.rule_type = o.rule_type;
        rule.enabled = true;
        cfg().rules.push_back(rule);
        out.rule = std::move(rule);
        return {};
    }

    util::Status operator()(op::UpdateRule& o) {
        if (is_blank(o.rule.process_name)) return util::fail("process name must not be empty");
        auto it = std::find_if(cfg().rules.begin(), cfg().rules.end(), [&](const auto& r) { return r.id == o.rule.id; });
        if (it == cfg().rules.end()) return unknown_rule(o.rule.id);
        *it = std::move(o.rule);
        return {};
    }

    util::Status operator()(op::DeleteRules& o) {
        // Ids without a rule are passed over silently, and an empty id list succeeds without
        // removing anything.
        std::erase_if(cfg().rules, [&](const auto& r) {
            return std::find(o.ids.begin(), o.ids.end(), r.id) != o.ids.end();
        });
        return {};
    }

    util::Status operator()(op::SetRuleEnabled& o) {
        auto it = std::find_if(cfg().rules.begin(), cfg().rules.end(), [&](const auto& r) { return r.id == o.id; });
        if (it == cfg().rules.end()) return unknown_rule(o.id);
        it->enabled = o.enabled;
        return {};
    }

    util::Status operator()(op::UpdateDisplay& o) {
        auto it = std::find_if(cfg().displays.begin(), cfg().displays.end(),
                               [&](const auto& d) { return d.display_id == o.config.display_id; });
        // Adds the entry or replaces it whole, so there is no unknown-display error and fields are
        // not merged with the old entry.
        if (it == cfg().displays.end()) cfg().displays.push_back(std::move(o.config));
        else *it = std::move(o.config);
        return {};
    }

    util::Status operator()(op::ResetDisplay& o) {
        // Succeeds when the display had no entry. Without one, ToggleDisplay takes the display as
        // enabled.
        std::erase_if(cfg().displays, [&](const auto& d) { return d.display_id == o.display_id; });
        return {};
    }

    util::Status operator()(op::UpdateHotkey& o) {
        // A reference into the operation, valid for reading only until o.binding is moved at the
        // end.
        const auto& b = o.binding;
        // A disabled or blank binding can't clash, so it is stored without checks.
        if (live_binding(b)) {
            for (const auto& stored : cfg().hotkeys) {
                // The stored binding for the same action is skipped because this one replaces it.
                // The comparison ignores ASCII case: "Ctrl+D" conflicts with "ctrl+d" of another
                // action.
                if (stored.enabled && stored.action != b.action &&
                    util::equals_ignore_ascii_case(stored.accelerator, b.accelerator))
                    return util::fail(fmt::format("accelerator conflicts with another binding: {}",
                                                  hotkey_action_text(stored.action)));
            }
            const auto reveal = config::reveal_modifier_accelerator(cfg().general);
            if (reveal && util::equals_ignore_ascii_case(*reveal, b.accelerator))
                return util::fail("accelerator conflicts with the hold-to-reveal modifier");
        }
        auto it = std::find_if(cfg().hotkeys.begin(), cfg().hotkeys.end(),
                               [&](const auto& s) { return s.action == b.action; });
        if (it == cfg().hotkeys.end()) cfg().hotkeys.push_back(std::move(o.binding));
        else *it = std::move(o.binding);
        out.hotkeys_changed = true;
        return {};
    }

    util::Status operator()(op::ResetHotkeys&) {
        cfg().hotkeys = config::default_config().hotkeys;
        out.hotkeys_changed = true;
        return {};
    }

    util::Status operator()(op::UpdateGeneral& o) {
        // The counterpart of the check in UpdateHotkey, made against the incoming settings, since
        // the stored ones are about to be replaced.
        if (const auto reveal = config::reveal_modifier_accelerator(o.general)) {
            for (const auto& stored : cfg().hotkeys) {
                if (stored.enabled && util::equals_ignore_ascii_case(stored.accelerator, *reveal))
                    return util::fail(fmt::format("reveal modifier conflicts with hotkey binding: {}",
                                                  hotkey_action_text(stored.action)));
            }
        }
        cfg().general = std::move(o.general);
        out.general_changed = true;
        return {};
    }

    util::Status operator()(op::SetUiTheme& o) {
        cfg().ui_theme.theme = std::move(o.theme);
        return {};
    }

    util::Status operator()(op::SetMcp& o) {
        // The web windows never see the token, so they send it back empty: keep the stored one.
        if (o.mcp.token.empty()) o.mcp.token = cfg().mcp.token;
        cfg().mcp = std::move(o.mcp);
        return {};
    }

    util::Status operator()(op::ImportConfig& o) {
        auto& in = o.imported;
        // Later steps rely on this check: the repair of the active id takes front() of the
        // profiles.
        if (in.profiles.empty()) return util::fail("IMPORT_NO_PROFILES");
        for (const auto& p : in.profiles)
            if (is_blank(p.name)) return util::fail(fmt::format("profile name must not be empty (id: {})", p.id));
        for (std::size_t a = 0; a < in.hotkeys.size(); ++a) {
            const auto& A = in.hotkeys[a];
            if (!live_binding(A)) continue;
            // Starting at a + 1 compares each pair once. Two bindings of the same action are not a
            // conflict.
            for (std::size_t k = a + 1; k < in.hotkeys.size(); ++k) {
                const auto& B = in.hotkeys[k];
                if (live_binding(B) && B.action != A.action && util::equals_ignore_ascii_case(A.accelerator, B.accelerator))
                    return util::fail(fmt::format("IMPORT_HOTKEY_CONFLICT|{}", B.accelerator));
            }
        }
        // Dangling profile references are repaired, not refused: an unknown active id falls back
        // to the first profile, displays lose the reference, and triggers are dropped. This must
        // happen before the moves below, which empty in.profiles.
        if (!has_profile(in.profiles, in.active_profile_id)) in.active_profile_id = in.profiles.front().id;
        for (auto& d : in.displays)
            if (d.profile_id && !has_profile(in.profiles, *d.profile_id)) d.profile_id.reset();
        std::erase_if(in.triggers, [&](const auto& t) {
            const auto* a = std::get_if<config::action::ActivateProfile>(&t.action);
            return a && !has_profile(in.profiles, a->profile_id);
        });
        // ui_theme and mcp are not taken over, so the stored values survive an import.
        auto& c = cfg();
        c.profiles = std::move(in.profiles);
        c.active_profile_id = std::move(in.active_profile_id);
        c.rules = std::move(in.rules);
        c.displays = std::move(in.displays);
        c.hotkeys = std::move(in.hotkeys);
        c.general = std::move(in.general);
        c.triggers = std::move(in.triggers);
        // Called once the new configuration is in place, as it works on ctx and may end a break
        // and dim again.
        if (const auto* active = config::active_profile(c)) engine_set_intensity(ctx, active->intensity);
        out.hotkeys_changed = true;
        out.general_changed = true;
        return {};
    }
};

}  // namespace

Result apply_config_op_engine(EngineContext& ctx, config::ConfigOp op) {
    config::ConfigOpOutcome out;
    // The overloads move data out of op, but op still holds the same alternative, so the type
    // tests below remain valid. On an error neither the tail nor the copy is reached.
    if (auto s = std::visit(Apply{ctx, out}, op); !s) return util::fail(s.error());
    const bool tail = !std::holds_alternative<op::SetUiTheme>(op) && !std::holds_alternative<op::SetMcp>(op);
    if (tail) apply_common_tail(ctx);
    // Copied last, so the caller gets the configuration as it stands after the operation and the
    // tail.
    out.config = ctx.config;
    return out;
}

void apply_common_tail(EngineContext& ctx) {
    // Queued before the dims below so that they already use the new duration, and only when it
    // differs from the one in fade_ms.
    if (const auto f = active_fade(ctx); f != ctx.fade_ms) {
        ctx.fade_ms = f;
        platform::send_overlay_command(ctx.overlay, platform::overlay::SetFadeDuration{f});
    }
    refresh_display_overlays(ctx);
    // Overlays that are down, because of a pause, a reveal or dimming being off, must not come up
    // through an edit of the configuration.
    if (ctx.hidden) return;
    // During a break the stored geometry is left out, or its focus holes would open in the break's
    // dim.
    if (force_break_running(ctx))
        send_dim(ctx, std::nullopt, active_animate(ctx));
    else if (ctx.last_geometry)
        send_dim(ctx, ctx.last_geometry, active_animate(ctx));
}

}  // namespace dunmora::core::engine
