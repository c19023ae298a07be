// Per-display overlay settings, display changes and the system's light/dark appearance.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "core/engine/types.hpp"

namespace dunmora::core::engine {

// The overlay settings of one display; none when its dimming is switched off.
std::optional<platform::DisplayOverlayConfig> display_overlay_config(const EngineContext& ctx,
                                                                     const config::Profile& active,
                                                                     const platform::DisplayInfo& display);
// Sends the settings of every display with ConfigureDisplays (an empty list without an
// active profile).
void refresh_display_overlays(EngineContext& ctx);
void on_displays_changed(EngineContext& ctx, std::vector<platform::DisplayInfo> displays);
// Sets `enabled` on the display's first DisplayConfig, appending one when there is none.
void set_display_enabled(EngineContext& ctx, std::string_view display_id, bool enabled);

std::vector<config::TriggerAction> appearance_trigger_actions(const std::vector<config::AutomationTrigger>& triggers,
                                                              bool dark);
// Runs the enabled Appearance triggers for the new appearance or, without any, switches to
// the first profile made for it when follow_system_appearance is on. Returns the events
// of the trigger actions (a reminder, a force break) for the front end.
std::vector<AutomationEvent> on_system_appearance_changed(EngineContext& ctx, bool dark);

}  // namespace dunmora::core::engine
