/*
 * Builds the overlay settings of each display from the configuration and reacts to display and
 * light/dark changes. The display paths first write their change to ctx.displays or
 * ctx.config.displays, then refresh_display_overlays rebuilds the whole list from both and sends
 * it. The appearance path sends no list itself: it hands over to apply_trigger_action or
 * activate_profile.
 */
#include "core/engine/displays.hpp"

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "core/engine/automation.hpp"
#include "core/engine/commands.hpp"
#include "core/engine/state.hpp"
#include "log/log.hpp"

namespace dunmora::core::engine {

std::optional<platform::DisplayOverlayConfig> display_overlay_config(const EngineContext& ctx,
                                                                     const config::Profile& active,
                                                                     const platform::DisplayInfo& display) {
    const config::Profile* profile = &active;
    std::optional<std::uint8_t> intensity_override;
    if (const auto* dc = config::find_display_config(ctx.config, display.id)) {
        if (!dc->enabled) return std::nullopt;
        // A profile_id that matches no profile leaves the active profile in place, so its colour
        // is used.
        if (dc->profile_id)
            for (const auto& p : ctx.config.profiles)
                if (p.id == *dc->profile_id) {
                    profile = &p;
                    break;
                }
        // A stored override may hold any byte; the overlays get at most 100.
        if (dc->intensity_override) intensity_override = overlay_percent(*dc->intensity_override);
    }
    return platform::DisplayOverlayConfig{display, intensity_override, profile->color};
}

void refresh_display_overlays(EngineContext& ctx) {
    std::vector<platform::DisplayOverlayConfig> list;
    if (const auto* active = config::active_profile(ctx.config)) {
        for (const auto& display : ctx.displays)
            if (auto entry = display_overlay_config(ctx, *active, display)) list.push_back(std::move(*entry));
    }
    platform::configure_displays(ctx.overlay, list);
}

void on_displays_changed(EngineContext& ctx, std::vector<platform::DisplayInfo> displays) {
    // Stored before the refresh, which reads ctx.displays.
    ctx.displays = std::move(displays);
    refresh_display_overlays(ctx);
}

void set_display_enabled(EngineContext& ctx, std::string_view display_id, bool enabled) {
    bool found = false;
    for (auto& dc : ctx.config.displays)
        if (dc.display_id == display_id) {
            dc.enabled = enabled;
            found = true;
            break;
        }
    // The id need not be among ctx.displays; the entry takes effect once a display with that id is
    // listed.
    if (!found)
        ctx.config.displays.push_back(
            config::DisplayConfig{std::string(display_id), enabled, std::nullopt, std::nullopt, std::nullopt});
    refresh_display_overlays(ctx);
}

std::vector<config::TriggerAction> appearance_trigger_actions(const std::vector<config::AutomationTrigger>& triggers,
                                                              bool dark) {
    std::vector<config::TriggerAction> actions;
    for (const auto& t : triggers) {
        const auto* source = std::get_if<config::source::Appearance>(&t.trigger);
        if (t.enabled && source && source->dark == dark) actions.push_back(t.action);
    }
    return actions;
}

std::vector<AutomationEvent> on_system_appearance_changed(EngineContext& ctx, bool dark) {
    std::vector<AutomationEvent> events;
    // The actions are copies, so the loop holds no reference into ctx.config while
    // apply_trigger_action works on a mutable ctx.
    const auto actions = appearance_trigger_actions(ctx.config.triggers, dark);
    if (!actions.empty()) {
        for (const auto& action : actions)
            if (auto event = apply_trigger_action(ctx, action)) events.push_back(*event);
        // Matching triggers rule out the profile switch below, even when none of them gave an
        // event.
        return events;
    }
    if (!ctx.config.general.follow_system_appearance) return events;
    const auto wanted = dark ? config::ProfileAppearance::Dark : config::ProfileAppearance::Light;
    for (const auto& p : ctx.config.profiles) {
        if (p.appearance != wanted) continue;
        // Only the first profile of the wanted appearance counts. With B and C both dark and C
        // active, going dark switches to B; with B active nothing happens.
        if (p.id == ctx.config.active_profile_id) return events;
        // Copied because p lives in ctx.config, which activate_profile may change.
        const std::string id = p.id;
        if (auto done = activate_profile(ctx, id); !done)
            log::warn(kLogTarget, fmt::format("follow-system-appearance switch failed: {}", done.error()));
        return events;
    }
    return events;
}

}  // namespace dunmora::core::engine
