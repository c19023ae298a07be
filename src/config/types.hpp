// The configuration records: every setting the user can change, rooted at AppConfig.
// Plain copyable values; the engine owns the live copy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dunmora::config {

struct AnimationConfig {
    bool enabled = false;
    std::uint32_t duration_ms = 0;
    // The defaulted comparison covers each member, so a new field takes part in equality without
    // further work. The same holds for the other records, up to AppConfig.
    bool operator==(const AnimationConfig&) const = default;
};

// The enumerator order is tied to the name tables used for JSON. Add or move an enumerator
// together with its name there.
enum class FocusMode { SingleWindow, WholeApp };
enum class ProfileAppearance { Light, Dark };

struct Profile {
    std::string id;
    std::string name;
    // The full range 0 to 255 is representable, and the JSON reader checks no narrower limit than
    // that of an unsigned byte.
    std::uint8_t intensity = 0;
    std::array<std::uint8_t, 3> color{};  // red, green, blue
    AnimationConfig animation;
    FocusMode focus_mode = FocusMode::SingleWindow;
    std::uint32_t focus_limit = 1;
    // Empty means no appearance was chosen, which is distinct from Light, and is written to JSON
    // as null.
    std::optional<ProfileAppearance> appearance;
    bool operator==(const Profile&) const = default;
};

// The values index the rule type name table, so the order must match there. DisplayMode below
// follows the same rule.
enum class RuleType { DimExempt, PauseWhenFrontmost };

struct AppRule {
    std::string id;
    std::string process_name;
    RuleType rule_type = RuleType::DimExempt;
    bool enabled = false;
    bool operator==(const AppRule&) const = default;
};

enum class DisplayMode { PerDisplayFocus, DimUnfocusedOnly };

struct DisplayConfig {
    std::string display_id;
    bool enabled = false;
    // These three members are optional so that "not set" differs from a real value such as
    // intensity 0 or an empty id.
    std::optional<std::uint8_t> intensity_override;
    std::optional<DisplayMode> mode_override;
    std::optional<std::string> profile_id;
    bool operator==(const DisplayConfig&) const = default;
};

namespace hotkey {
// The empty action types still need their own comparison, because a variant can be compared only
// if each of its alternatives can.
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
struct IntensityUp {
    bool operator==(const IntensityUp&) const = default;
};
struct IntensityDown {
    bool operator==(const IntensityDown&) const = default;
};
struct TempReveal {
    bool operator==(const TempReveal&) const = default;
};
// It has the same shape as action::ActivateProfile but is a separate type, kept apart by the
// namespace. One serves hotkeys, the other automation triggers, and their JSON differs: a plain
// string here, an object with profile_id there.
struct ActivateProfile {
    std::string profile_id;
    bool operator==(const ActivateProfile&) const = default;
};
}  // namespace hotkey

using HotkeyAction = std::variant<hotkey::Toggle, hotkey::IntensityUp, hotkey::IntensityDown,
                                  hotkey::TempReveal, hotkey::ActivateProfile>;

struct HotkeyBinding {
    // A default-constructed binding holds Toggle, the first alternative. The order of alternatives
    // also fixes the JSON names, which are looked up by index.
    HotkeyAction action;
    std::string accelerator;
    bool enabled = false;
    bool operator==(const HotkeyBinding&) const = default;
};

enum class NoFocusStrategy { KeepLastWindow, Pause, DimAll };

struct GeneralConfig {
    bool autostart = false;
    NoFocusStrategy no_focus_strategy = NoFocusStrategy::KeepLastWindow;
    std::optional<std::string> reveal_modifier;
    std::string language;
    bool follow_system_appearance = false;
    bool start_minimized = false;
    // The only switch in this record that starts as true.
    bool pause_on_system_view = true;
    bool operator==(const GeneralConfig&) const = default;
};

namespace source {
struct TimeOfDay {
    // Due triggers are found by comparing this text with the formatted clock, so it needs two
    // digits on each side: "08:05" matches at five past eight, "8:05" does not.
    std::string time;  // "HH:MM", local time
    bool operator==(const TimeOfDay&) const = default;
};
struct Interval {
    // A value of 0 is allowed and acts as 1 minute when periods are counted.
    std::uint32_t every_min = 0;
    bool operator==(const Interval&) const = default;
};
struct Appearance {
    bool dark = false;
    bool operator==(const Appearance&) const = default;
};
}  // namespace source

using TriggerSource = std::variant<source::TimeOfDay, source::Interval, source::Appearance>;

namespace action {
struct SetEnabled {
    bool enabled = false;
    bool operator==(const SetEnabled&) const = default;
};
struct ActivateProfile {
    std::string profile_id;
    bool operator==(const ActivateProfile&) const = default;
};
struct SetIntensity {
    std::uint8_t intensity = 0;
    bool operator==(const SetIntensity&) const = default;
};
struct RemindBreak {
    bool operator==(const RemindBreak&) const = default;
};
struct ForceBreak {
    // A value of 0 is allowed and gives a break of 1 minute. Very large values are handled by
    // saturating the end time.
    std::uint32_t duration_min = 0;
    bool operator==(const ForceBreak&) const = default;
};
}  // namespace action

using TriggerAction = std::variant<action::SetEnabled, action::ActivateProfile, action::SetIntensity,
                                   action::RemindBreak, action::ForceBreak>;

struct AutomationTrigger {
    // The engine remembers what has fired under this id, so ids should be unique: triggers that
    // share one also share that record.
    std::string id;
    std::string name;
    bool enabled = true;
    // By default this holds TimeOfDay with an empty time, which equals no clock text, so such a
    // trigger does not fire.
    TriggerSource trigger;
    TriggerAction action;
    bool operator==(const AutomationTrigger&) const = default;
};

struct UiThemeConfig {
    std::string theme = "apple";
    bool operator==(const UiThemeConfig&) const = default;
};

struct McpConfig {
    bool enabled = false;
    std::uint16_t port = 18788;
    std::string token;
    // An empty optional and an empty list are different values and compare as unequal.
    std::optional<std::vector<std::string>> allowed_tools;  // JSON key "allowedTools"
    bool operator==(const McpConfig&) const = default;
};

// Also the fallback that read_app_config uses for the version field.
inline constexpr std::uint32_t kSchemaVersion = 1;

// The version, ui_theme and mcp members belong to this root alone. The other seven are shared by
// name with ImportedConfig, and one template reads both, so a rename has to be made in both
// structs.
struct AppConfig {
    std::uint32_t version = kSchemaVersion;
    std::vector<Profile> profiles;
    std::string active_profile_id;
    std::vector<AppRule> rules;
    std::vector<DisplayConfig> displays;
    std::vector<HotkeyBinding> hotkeys;
    GeneralConfig general;
    std::vector<AutomationTrigger> triggers;
    UiThemeConfig ui_theme;
    McpConfig mcp;
    bool operator==(const AppConfig&) const = default;
};

// The portable part of the configuration: what an export file carries.
struct ImportedConfig {
    // These members must keep the names and types they have in AppConfig, because
    // portable_sections takes pointers to them in either struct.
    std::vector<Profile> profiles;
    std::string active_profile_id;
    std::vector<AppRule> rules;
    std::vector<DisplayConfig> displays;
    std::vector<HotkeyBinding> hotkeys;
    GeneralConfig general;
    std::vector<AutomationTrigger> triggers;
    bool operator==(const ImportedConfig&) const = default;
};

}  // namespace dunmora::config
