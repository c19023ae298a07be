// The engine's records: commands, automation events, the engine state and its snapshot.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/types.hpp"
#include "core/clock.hpp"
#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "platform/overlay.hpp"

namespace dunmora::core::engine {

inline constexpr const char* kLogTarget = "dunmora_lib::core::engine";
// Command failures are logged under the target of the command handling.
inline constexpr const char* kCommandLogTarget = "dunmora_lib::platform::windows";

inline constexpr std::uint8_t kDefaultIntensity = 40;
inline constexpr std::uint32_t kDefaultFadeMs = 180;

enum class PauseReason { ExemptApp, NoFocusPaused, SystemView };
const char* name_of(PauseReason reason);

// --- commands ----------------------------------------------------------------------------
namespace cmd {
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
struct SetEnabled {
    bool enabled = false;
    bool operator==(const SetEnabled&) const = default;
};
struct SetIntensity {
    std::uint8_t percent = 0;  // any value; the engine uses at most 100
    bool operator==(const SetIntensity&) const = default;
};
struct AdjustIntensity {
    std::int16_t delta = 0;
    bool operator==(const AdjustIntensity&) const = default;
};
struct ActivateProfile {
    std::string id;
    bool operator==(const ActivateProfile&) const = default;
};
struct ActivateProfileByName {
    std::string name;
    bool operator==(const ActivateProfileByName&) const = default;
};
struct ToggleDisplay {
    std::string display_id;
    bool operator==(const ToggleDisplay&) const = default;
};
struct Reveal {
    bool pressed = false;
    bool operator==(const Reveal&) const = default;
};
struct SystemAppearanceChanged {
    bool dark = false;
    bool operator==(const SystemAppearanceChanged&) const = default;
};
struct AutomationTick {
    bool operator==(const AutomationTick&) const = default;
};
struct SkipForceBreak {
    bool operator==(const SkipForceBreak&) const = default;
};
struct ShowMainWindow {
    bool operator==(const ShowMainWindow&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
}  // namespace cmd

using EngineCommand =
    std::variant<cmd::Toggle, cmd::SetEnabled, cmd::SetIntensity, cmd::AdjustIntensity, cmd::ActivateProfile,
                 cmd::ActivateProfileByName, cmd::ToggleDisplay, cmd::Reveal, cmd::SystemAppearanceChanged,
                 cmd::AutomationTick, cmd::SkipForceBreak, cmd::ShowMainWindow, cmd::Quit>;

// --- automation --------------------------------------------------------------------------
namespace automation_event {
struct RemindBreak {
    bool operator==(const RemindBreak&) const = default;
};
struct ForceBreakStart {
    std::uint32_t minutes = 0;  // as configured, also when 0
    bool operator==(const ForceBreakStart&) const = default;
};
struct ForceBreakEnd {
    bool operator==(const ForceBreakEnd&) const = default;
};
}  // namespace automation_event

using AutomationEvent =
    std::variant<automation_event::RemindBreak, automation_event::ForceBreakStart, automation_event::ForceBreakEnd>;

// --- state -------------------------------------------------------------------------------
using RecentWindow = std::pair<platform::WindowId, platform::ProcessId>;

// Everything the engine thread owns. Only the engine thread touches it.
struct EngineContext {
    config::AppConfig config;
    std::vector<platform::DisplayInfo> displays;
    std::deque<RecentWindow> recent_windows;          // most recent first
    std::optional<platform::FocusGeometry> last_geometry;
    std::optional<platform::WindowId> last_target;
    std::optional<platform::ProcessId> last_app_pid;
    std::optional<config::FocusMode> last_focus_mode;
    std::uint32_t last_focus_limit = 0;
    platform::OverlayHandle overlay;
    std::map<std::string, std::string> fired_time_triggers;  // trigger id -> minute key
    Instant started_at;
    std::map<std::string, std::int64_t> interval_periods;    // trigger id -> period count
    std::optional<Instant> force_break_until;
    std::uint32_t fade_ms = kDefaultFadeMs;
    bool enabled = true;
    bool last_fullscreen = false;
    bool hidden = true;
    bool reveal_held = false;
    bool in_overview = false;
    bool lost_handled = false;
    std::optional<PauseReason> pause_reason;
    std::uint8_t intensity = kDefaultIntensity;
    // The last intensity above 0 the engine had (0: none yet); a force break dims with it
    // when the intensity is 0.
    std::uint8_t last_visible_intensity = 0;

    // The intensity the overlays were last given with SetIntensity (at most 100); a Dim
    // first brings them to the engine's intensity when it differs.
    std::optional<std::uint8_t> overlay_intensity;
    // Where "now" comes from.
    std::shared_ptr<const Clock> clock;
};

// What the rest of the system sees of the engine.
struct EngineSnapshot {
    bool enabled = true;
    std::uint8_t intensity = kDefaultIntensity;
    std::string active_profile_id;
    std::vector<config::Profile> profiles;
    std::optional<PauseReason> pause_reason;
    std::vector<platform::DisplayInfo> displays;
    std::optional<bool> ax_trusted;  // always none on this platform
    bool presentation = false;
    bool force_break = false;
    bool operator==(const EngineSnapshot&) const = default;
};

}  // namespace dunmora::core::engine
