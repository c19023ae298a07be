/*
 * Builds the default configuration from one function per section, and offers lookups, id creation
 * and trigger validation on configuration records. The lookups return pointers into the
 * configuration passed in, so they hold only as long as that object and its lists stay unchanged.
 * Only id creation keeps state between calls, a process-wide counter that is updated atomically.
 */
#include "config/defaults.hpp"

#include <atomic>
#include <chrono>
#include <fmt/format.h>

#include "util/text.hpp"

namespace dunmora::config {

Profile default_profile() {
    Profile p;
    p.id = "standard";
    p.name = "Standard";
    p.intensity = 40;
    p.color = {0, 0, 0};
    p.animation = {true, 180};
    p.focus_mode = FocusMode::SingleWindow;
    p.focus_limit = 1;
    p.appearance = std::nullopt;
    return p;
}

GeneralConfig default_general_config() {
    GeneralConfig g;
    g.autostart = false;
    g.no_focus_strategy = NoFocusStrategy::KeepLastWindow;
    g.reveal_modifier = "Ctrl+Alt";
    g.language = "en";
    // This flag and the two below equal the fallbacks in read_general_config, so a stored record
    // without those keys reads like a fresh one. Change both places together.
    g.follow_system_appearance = false;
    g.start_minimized = false;
    g.pause_on_system_view = true;
    return g;
}

// The same name is the fallback for a missing theme in read_ui_theme.
UiThemeConfig default_ui_theme() { return UiThemeConfig{"apple"}; }

// Disabled, port 18788 and an empty token are also what read_mcp_config fills in for missing keys;
// keep the two in step.
McpConfig default_mcp_config() { return McpConfig{false, 18788, "", std::nullopt}; }

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        HotkeyBinding{hotkey::Toggle{}, "Control+Alt+Super+H", true},
        HotkeyBinding{hotkey::TempReveal{}, "", false},
    };
}

// The ids are constants, so adding this list to a configuration that already has these triggers
// would duplicate ids. The times, intervals and break length lie within the limits of
// validate_trigger.
std::vector<AutomationTrigger> preset_triggers() {
    return {
        {"preset-night-on", "Night auto-dim", true, source::TimeOfDay{"22:00"}, action::SetEnabled{true}},
        {"preset-morning-off", "Morning auto-restore", true, source::TimeOfDay{"07:00"}, action::SetEnabled{false}},
        {"preset-dark-dim", "Dim on dark mode", true, source::Appearance{true}, action::SetIntensity{35}},
        {"preset-rest-remind", "Rest reminder", true, source::Interval{20}, action::RemindBreak{}},
        {"preset-rest-force", "Force break", true, source::Interval{60}, action::ForceBreak{5}},
    };
}

AppConfig default_config() {
    AppConfig c;
    c.version = kSchemaVersion;
    c.profiles = {default_profile()};
    // Taken from the list filled just above, so the active id names an existing profile even if
    // the default profile's id changes.
    c.active_profile_id = c.profiles.front().id;
    c.rules = {};
    c.displays = {};
    c.hotkeys = default_hotkeys();
    c.general = default_general_config();
    c.triggers = preset_triggers();
    c.ui_theme = default_ui_theme();
    c.mcp = default_mcp_config();
    return c;
}

std::string normalize_reveal_modifier(const GeneralConfig& general) {
    static constexpr std::string_view kKnown[] = {"Fn", "Off", "Custom", "Ctrl+Alt", "Ctrl+Shift"};
    if (general.reveal_modifier) {
        // The match is exact: "ctrl+shift" is not recognised and falls through to "Ctrl+Alt", as
        // an unset modifier does.
        for (auto known : kKnown)
            if (*general.reveal_modifier == known) return std::string(known);
    }
    return "Ctrl+Alt";
}

std::optional<std::string> reveal_modifier_accelerator(const GeneralConfig& general) {
    // Normalising first means an unset or unknown modifier gives "Control+Alt" here; only "Fn",
    // "Off" and "Custom" give nothing.
    const auto modifier = normalize_reveal_modifier(general);
    if (modifier == "Ctrl+Alt") return "Control+Alt";
    if (modifier == "Ctrl+Shift") return "Control+Shift";
    return std::nullopt;
}

const Profile* active_profile(const AppConfig& config) {
    for (const auto& p : config.profiles)
        if (p.id == config.active_profile_id) return &p;
    // The active id may name no profile in the list, so callers have to handle null.
    return nullptr;
}

const DisplayConfig* find_display_config(const AppConfig& config, std::string_view display_id) {
    for (const auto& d : config.displays)
        if (d.display_id == display_id) return &d;
    return nullptr;
}

std::string new_id(std::string_view prefix) {
    // Two ids made within one clock tick would otherwise be equal, and deleting one
    // would delete its twin: hand out strictly increasing numbers.
    static std::atomic<std::uint64_t> last{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count. Cast to unsigned it would become a huge
    // number, and later ids would count on from there, so it is taken as 0.
    const auto ns = since_epoch.count() < 0
                        ? std::uint64_t{0}
                        : static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    std::uint64_t prev = last.load();
    std::uint64_t next = 0;
    // With 1000 as the last number, a clock reading of 1005 gives 1005, while 1000 or 990 gives
    // 1001. If another thread stored a number in between, the exchange fails and refreshes prev,
    // and next is worked out again from it.
    do {
        next = ns > prev ? ns : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return fmt::format("{}-{:x}", prefix, next);
}

namespace {

bool valid_time_of_day(const std::string& t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first so that the indexes after it are in range. "7:00" fails here for
    // want of a leading zero; "24:00" passes here and fails the range test below.
    if (t.size() != 5 || !digit(t[0]) || !digit(t[1]) || t[2] != ':' || !digit(t[3]) || !digit(t[4]))
        return false;
    const int hours = (t[0] - '0') * 10 + (t[1] - '0');
    const int minutes = (t[3] - '0') * 10 + (t[4] - '0');
    return hours < 24 && minutes < 60;
}

}  // namespace

// Checks the name, then the source, then the action, and reports the first failure. Sources and
// actions not named here pass without a check.
util::Status validate_trigger(const AutomationTrigger& trigger, const std::vector<Profile>& profiles) {
    if (util::is_blank(trigger.name)) return util::fail("trigger name must not be empty");
    if (const auto* t = std::get_if<source::TimeOfDay>(&trigger.trigger)) {
        if (!valid_time_of_day(t->time)) return util::fail(fmt::format("invalid time of day: {}", t->time));
    } else if (const auto* i = std::get_if<source::Interval>(&trigger.trigger)) {
        // Both ends are allowed: from one minute to 1440, a full day.
        if (i->every_min < 1 || i->every_min > 1440)
            return util::fail(fmt::format("invalid interval: {}", i->every_min));
    }
    if (const auto* a = std::get_if<action::ActivateProfile>(&trigger.action)) {
        bool known = false;
        // With an empty profile list no id is known, so an action that activates a profile is
        // refused.
        for (const auto& p : profiles) known = known || p.id == a->profile_id;
        if (!known) return util::fail(fmt::format("unknown profile: {}", a->profile_id));
    } else if (const auto* f = std::get_if<action::ForceBreak>(&trigger.action)) {
        if (f->duration_min < 1 || f->duration_min > 120)
            return util::fail(fmt::format("invalid force-break duration: {}", f->duration_min));
    }
    return {};
}

}  // namespace dunmora::config
