/*
 * Sets up the engine's state from a configuration and produces what leaves the engine: the
 * snapshot, its JSON text, events and the saved configuration. Data flows one way, from the
 * context through build_snapshot into a separate copy, and from that copy through the emit
 * functions into text. The JSON side therefore never needs the live context.
 */
#include "core/engine/state.hpp"

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "core/engine/env.hpp"
#include "desktop/load_config.hpp"
#include "log/log.hpp"

namespace dunmora::core::engine {

// With no default case in the switch, compilers can warn when a new reason has no name here.
const char* name_of(PauseReason reason) {
    switch (reason) {
        case PauseReason::ExemptApp: return "ExemptApp";
        case PauseReason::NoFocusPaused: return "NoFocusPaused";
        case PauseReason::SystemView: return "SystemView";
    }
    return "ExemptApp";
}

// Without an app the event is dropped, and a failed emit is ignored, so callers cannot tell
// whether it arrived.
void emit_event(const EngineEnv& env, std::string_view event, std::string payload_json) {
    if (env.app) (void)env.app->emit(event, std::move(payload_json));
}

EngineContext init_engine(config::AppConfig config, platform::OverlayHandle overlay,
                          std::shared_ptr<const Clock> clock) {
    if (!clock) clock = std::make_shared<SystemClock>();
    EngineContext ctx;
    // The profile is looked up in config and read in full before config is moved into the context
    // below.
    const auto* active = config::active_profile(config);
    set_engine_intensity(ctx, active ? active->intensity : kDefaultIntensity);
    ctx.fade_ms = active ? active->animation.duration_ms : kDefaultFadeMs;
    ctx.config = std::move(config);
    ctx.overlay = std::move(overlay);
    ctx.started_at = clock->now();
    ctx.clock = std::move(clock);
    platform::send_overlay_command(ctx.overlay, platform::overlay::SetFadeDuration{ctx.fade_ms});
    // The host starts at its own default intensity; give it the engine's.
    ctx.overlay_intensity = overlay_percent(ctx.intensity);
    // The context keeps the profile's own number while the overlays get the capped one: a profile
    // with 130 leaves 130 in ctx.intensity and sends 100.
    platform::send_overlay_command(ctx.overlay, platform::overlay::SetIntensity{*ctx.overlay_intensity});
    return ctx;
}

// Zero leaves the remembered value alone: after 60 and then 0, intensity is 0 and
// last_visible_intensity is still 60.
void set_engine_intensity(EngineContext& ctx, std::uint8_t percent) {
    ctx.intensity = percent;
    if (percent > 0) ctx.last_visible_intensity = percent;
}

bool active_animate(const EngineContext& ctx) {
    const auto* p = config::active_profile(ctx.config);
    return p ? p->animation.enabled : true;
}

std::uint32_t active_fade(const EngineContext& ctx) {
    const auto* p = config::active_profile(ctx.config);
    return p ? p->animation.duration_ms : kDefaultFadeMs;
}

// Profiles and displays are copied, so readers on other threads can keep the snapshot while the
// engine goes on changing the context.
EngineSnapshot build_snapshot(const EngineContext& ctx) {
    EngineSnapshot s;
    s.enabled = ctx.enabled;
    s.intensity = ctx.intensity;
    s.active_profile_id = ctx.config.active_profile_id;
    s.profiles = ctx.config.profiles;
    s.pause_reason = ctx.pause_reason;
    s.displays = ctx.displays;
    s.ax_trusted = std::nullopt;
    s.presentation = false;
    // True while an end time is set. The clock is not asked, so a break past its end still counts
    // until the engine clears it.
    s.force_break = ctx.force_break_until.has_value();
    return s;
}

void emit_display_info(json::Emitter& e, const platform::DisplayInfo& d) {
    e.begin_object();
    e.key("id"); e.string(d.id);
    e.key("frame");
    e.begin_object();
    e.key("x"); e.real(d.frame.x);
    e.key("y"); e.real(d.frame.y);
    e.key("width"); e.real(d.frame.width);
    e.key("height"); e.real(d.frame.height);
    e.end_object();
    e.key("is_primary"); e.boolean(d.is_primary);
    e.key("scale_factor"); e.real(d.scale_factor);
    e.key("name");
    if (d.name) e.string(*d.name); else e.null();
    e.end_object();
}

// Each key is written even when its value is unset, with null in its place, so the object has the
// same shape every time.
void emit_snapshot(json::Emitter& e, const EngineSnapshot& s) {
    e.begin_object();
    e.key("enabled"); e.boolean(s.enabled);
    e.key("intensity"); e.uint(s.intensity);
    e.key("active_profile_id"); e.string(s.active_profile_id);
    e.key("profiles"); config::emit_profiles(e, s.profiles);
    e.key("pause_reason");
    if (s.pause_reason) e.string(name_of(*s.pause_reason)); else e.null();
    e.key("displays"); json::emit_list(e, s.displays, emit_display_info);
    e.key("ax_trusted");
    if (s.ax_trusted) e.boolean(*s.ax_trusted); else e.null();
    e.key("presentation"); e.boolean(s.presentation);
    e.key("force_break"); e.boolean(s.force_break);
    e.end_object();
}

std::string snapshot_to_json(const EngineSnapshot& snapshot) {
    std::string out;
    out.reserve(128);
    json::write_text<EngineSnapshot>(emit_snapshot, snapshot, out);
    return out;
}

util::Status persist_config(desktop::StoreService* stores, const config::AppConfig& config) {
    // No store service counts as success, so an edit made without one reports no save_error.
    if (!stores) return {};
    auto store = stores->open(desktop::kStoreFile);
    if (!store) {
        log::warn(kLogTarget, fmt::format("persist config failed: {}", store.error()));
        return util::fail(store.error());
    }
    (*store)->set(desktop::kConfigKey, config::config_to_value(config));
    auto saved = (*store)->save();
    if (!saved) log::warn(kLogTarget, fmt::format("persist config failed: {}", saved.error()));
    return saved;
}

// Works on its own copy: a caller that passes its configuration without moving it keeps the token.
config::AppConfig without_secrets(config::AppConfig config) {
    config.mcp.token.clear();
    return config;
}

}  // namespace dunmora::core::engine
