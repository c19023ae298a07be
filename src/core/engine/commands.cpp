/*
 * Turns engine commands into changes of the EngineContext and overlay commands queued on
 * ctx.overlay. handle_engine_command visits the command with Handler, which calls the operations
 * defined before it and answers whether the configuration is to be stored. Each Dim goes through
 * send_dim, which compares the wanted intensity with overlay_intensity, the last one queued here.
 * The hidden flag tells whether the overlays are down, so hide_once queues a Hide only on a
 * change. While force_break_until is set a break is running: it dims without focus geometry, and
 * engine_set_enabled and engine_set_intensity end it before they do their own work.
 */
#include "core/engine/commands.hpp"

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "core/engine/automation.hpp"
#include "core/engine/displays.hpp"
#include "core/engine/state.hpp"
#include "log/log.hpp"
#include "util/text.hpp"

namespace dunmora::core::engine {

namespace ov = platform::overlay;

bool force_break_running(const EngineContext& ctx) { return ctx.force_break_until.has_value(); }

namespace {

// What the overlays show with a Dim: the engine's intensity, except that a force break is
// always visible. With the intensity at 0 (dimming switched off by the slider) it dims with
// the last intensity above 0, else the active profile's, else the default.
std::uint8_t dim_intensity(const EngineContext& ctx) {
    // The first match wins. With an intensity of 0, no last visible intensity and an active
    // profile at 40, a running break dims at 40; without a break the same state returns here with
    // the engine's 0.
    if (ctx.intensity > 0 || !force_break_running(ctx)) return overlay_percent(ctx.intensity);
    if (ctx.last_visible_intensity > 0) return overlay_percent(ctx.last_visible_intensity);
    if (const auto* active = config::active_profile(ctx.config); active && active->intensity > 0)
        return overlay_percent(active->intensity);
    return kDefaultIntensity;
}

}  // namespace

void send_dim(EngineContext& ctx, std::optional<platform::FocusGeometry> geometry, bool animate) {
    const auto wanted = dim_intensity(ctx);
    // The optional starts out unequal to any percent if nothing was queued yet, so the first dim
    // sends the intensity too. After a break that dimmed at a fallback value, the next dim finds
    // the difference here and puts the engine's intensity back.
    if (ctx.overlay_intensity != wanted) {
        ctx.overlay_intensity = wanted;
        platform::send_overlay_command(ctx.overlay, ov::SetIntensity{wanted});
    }
    platform::send_overlay_command(ctx.overlay, ov::Dim{std::move(geometry), animate});
}

// Neither reads nor sets ctx.hidden; hide_once is the variant that keeps the flag in step.
void send_hide(EngineContext& ctx, bool animate) {
    platform::send_overlay_command(ctx.overlay, ov::Hide{animate});
}

namespace {

// Queues SetIntensity even when the percent is unchanged, and records it so that a send_dim right
// after it has nothing to correct, unless a force break asks for a fallback intensity.
void send_intensity(EngineContext& ctx, std::uint8_t percent) {
    ctx.overlay_intensity = overlay_percent(percent);
    platform::send_overlay_command(ctx.overlay, ov::SetIntensity{*ctx.overlay_intensity});
}

}  // namespace

void hide_once(EngineContext& ctx, bool animate) {
    if (ctx.hidden) return;
    send_hide(ctx, animate);
    ctx.hidden = true;
}

void reshow_last_geometry(EngineContext& ctx, bool clear_pause) {
    // A break needs no stored geometry: it passes nullopt, so this branch has to come before the
    // last_geometry check.
    if (force_break_running(ctx)) {
        ctx.hidden = false;
        if (clear_pause) ctx.pause_reason.reset();
        send_dim(ctx, std::nullopt, active_animate(ctx));
        return;
    }
    // Without a geometry the function leaves hidden and pause_reason as they are, even when
    // clear_pause is set.
    if (!ctx.last_geometry) return;
    // A copy, because it is moved into the overlay command below while ctx.last_geometry must
    // remain for the next reshow.
    auto g = *ctx.last_geometry;
    ctx.last_target = g.target_wid;
    // Counts as fullscreen only when the first fullscreen rectangle is exactly the first hole; a
    // fullscreen window elsewhere in the list does not set it. The empty checks guard the two
    // front() calls.
    ctx.last_fullscreen = !g.holes.empty() && !g.fullscreen_rects.empty() && g.fullscreen_rects.front() == g.holes.front();
    ctx.hidden = false;
    if (clear_pause) ctx.pause_reason.reset();
    send_dim(ctx, std::move(g), active_animate(ctx));
}

// Does nothing without a running break, so callers may call it unconditionally. It emits no
// front-end event; SkipForceBreak does that itself.
void end_force_break(EngineContext& ctx) {
    if (!ctx.force_break_until) return;
    // Cleared before the dim, since dim_intensity would otherwise still pick the break's fallback
    // intensity.
    ctx.force_break_until.reset();
    if (ctx.enabled) {
        ctx.pause_reason.reset();
        ctx.hidden = false;
        send_dim(ctx, ctx.last_geometry, active_animate(ctx));
    } else {
        // The break was showing overlays although dimming is off, so they go down again at once,
        // without animation.
        hide_once(ctx, false);
    }
    log::info(kLogTarget, "automation: force break ended");
}

void engine_set_enabled(EngineContext& ctx, bool on) {
    // Runs before the early returns: a request for the state the engine is already in still ends a
    // running break.
    end_force_break(ctx);
    if (on) {
        if (ctx.enabled) return;
        ctx.enabled = true;
        reshow_last_geometry(ctx, true);
    } else {
        if (!ctx.enabled) return;
        ctx.enabled = false;
        ctx.pause_reason.reset();
        // The remembered target and app are dropped together with the pause, so that nothing from
        // before the switch-off is taken as current later.
        ctx.last_target.reset();
        ctx.last_app_pid.reset();
        hide_once(ctx, active_animate(ctx));
    }
}

void engine_set_intensity(EngineContext& ctx, std::uint8_t percent) {
    const std::uint8_t m = overlay_percent(percent);
    // Ends the break while the old intensity is still set, so the intensity chosen here is the
    // last one queued.
    end_force_break(ctx);
    set_engine_intensity(ctx, m);
    // An intensity of 0 is the same as switching dimming off; any other value switches it on, even
    // if it was off before.
    if (m == 0) {
        ctx.enabled = false;
        ctx.pause_reason.reset();
        ctx.last_target.reset();
        ctx.last_app_pid.reset();
        hide_once(ctx, active_animate(ctx));
        return;
    }
    const bool was_on = ctx.enabled;
    ctx.enabled = true;
    send_intensity(ctx, m);
    if (was_on) {
        // The overlays are down although dimming is on, for instance during a reveal: the new
        // percent is already queued and shows at the next dim.
        if (ctx.hidden) return;
        send_dim(ctx, ctx.last_geometry, false);
    } else {
        reshow_last_geometry(ctx, false);
    }
}

void set_reveal(EngineContext& ctx, bool pressed) {
    // A repeated press or release is dropped, so a held key hides the overlays once.
    if (pressed == ctx.reveal_held) return;
    ctx.reveal_held = pressed;
    if (pressed) {
        hide_once(ctx, false);
        return;
    }
    // A force break dims every display again, whether dimming is on or paused.
    if (force_break_running(ctx) || (ctx.enabled && !ctx.pause_reason)) reshow_last_geometry(ctx, false);
}

// Switches profile, intensity and fade, and turns dimming on. Unlike engine_set_intensity it
// leaves a force break running; the reshow at the end then dims every display. An unknown id fails
// before anything is changed.
util::Status activate_profile(EngineContext& ctx, std::string_view id) {
    const config::Profile* found = nullptr;
    for (const auto& p : ctx.config.profiles)
        if (p.id == id) {
            found = &p;
            break;
        }
    if (!found) return util::fail(fmt::format("unknown profile: {}", id));
    ctx.config.active_profile_id = found->id;
    set_engine_intensity(ctx, found->intensity);
    if (!ctx.enabled) ctx.enabled = true;
    // Read after active_profile_id and queued ahead of the Dim, so the reshow below already runs
    // with the new duration.
    if (const auto f = active_fade(ctx); f != ctx.fade_ms) {
        ctx.fade_ms = f;
        platform::send_overlay_command(ctx.overlay, ov::SetFadeDuration{f});
    }
    send_intensity(ctx, ctx.intensity);
    refresh_display_overlays(ctx);
    reshow_last_geometry(ctx, true);
    return {};
}

// With several profiles of the same name the first in list order is activated. Only ASCII letters
// are compared without regard to case.
util::Status activate_profile_by_name(EngineContext& ctx, std::string_view name) {
    for (const auto& p : ctx.config.profiles)
        if (util::equals_ignore_ascii_case(p.name, name)) {
            const std::string id = p.id;  // activation may not keep references into the list
            return activate_profile(ctx, id);
        }
    return util::fail(fmt::format("unknown profile name: {}", name));
}

void emit_automation_event(const EngineEnv& env, const AutomationEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // The last branch takes whatever is not named before it, so a new kind of event would
            // go out as force-break-end until it gets its own branch.
            if constexpr (std::is_same_v<E, automation_event::RemindBreak>)
                emit_event(env, "rest-break-remind", "null");
            else if constexpr (std::is_same_v<E, automation_event::ForceBreakStart>)
                emit_event(env, "force-break-start", fmt::format("{}", e.minutes));
            else
                emit_event(env, "force-break-end", "null");
        },
        event);
}

namespace {

void track(const EngineEnv& env, std::string_view event, std::optional<json::Value> properties = std::nullopt) {
    infra::analytics::track_app_event(env.stores.get(), env.analytics.get(), event, std::move(properties));
}

json::Value one_property(const char* key, json::Value value) {
    json::Value object = json::Value::object();
    object[key] = std::move(value);
    return object;
}

// One overload per command; the returned bool asks the caller to store the configuration. It holds
// references only and lives for a single visit.
struct Handler {
    EngineContext& ctx;
    const EngineEnv& env;

    bool operator()(const cmd::Toggle&) const {
        track(env, "dim_toggle");
        engine_set_enabled(ctx, !ctx.enabled);
        return false;
    }
    bool operator()(const cmd::SetEnabled& c) const {
        track(env, "dim_set_enabled", one_property("enabled", c.enabled));
        engine_set_enabled(ctx, c.enabled);
        return false;
    }
    bool operator()(const cmd::SetIntensity& c) const {
        track(env, "dim_intensity", one_property("intensity", c.percent));
        engine_set_intensity(ctx, c.percent);
        return false;
    }
    bool operator()(const cmd::AdjustIntensity& c) const {
        track(env, "dim_intensity_delta", one_property("delta", c.delta));
        // The sum is taken in a wider type: a stored intensity above 100 plus a large delta
        // must not wrap around.
        const int sum = int{ctx.intensity} + int{c.delta};
        // Clamped to 0..100 before the narrowing cast: 95 plus 10 gives 100, and 5 minus 10 gives
        // 0, which switches dimming off.
        engine_set_intensity(ctx, sum <= 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(sum < 100 ? sum : 100));
        return false;
    }
    bool operator()(const cmd::ActivateProfile& c) const {
        track(env, "profile_activated", one_property("profile", c.id));
        if (auto done = activate_profile(ctx, c.id); !done)
            log::warn(kCommandLogTarget, fmt::format("activate profile failed: {}", done.error()));
        return true;
    }
    bool operator()(const cmd::ActivateProfileByName& c) const {
        track(env, "profile_activated", one_property("profile", c.name));
        if (auto done = activate_profile_by_name(ctx, c.name); !done)
            log::warn(kCommandLogTarget, fmt::format("activate profile by name failed: {}", done.error()));
        return true;
    }
    bool operator()(const cmd::ToggleDisplay& c) const {
        const auto* current = config::find_display_config(ctx.config, c.display_id);
        // A display without a stored entry counts as enabled, so its first toggle disables it.
        set_display_enabled(ctx, c.display_id, !(current ? current->enabled : true));
        return true;
    }
    bool operator()(const cmd::Reveal& c) const {
        track(env, "dim_reveal", one_property("pressed", c.pressed));
        set_reveal(ctx, c.pressed);
        return false;
    }
    bool operator()(const cmd::SystemAppearanceChanged& c) const {
        for (const auto& event : on_system_appearance_changed(ctx, c.dark)) emit_automation_event(env, event);
        return true;
    }
    bool operator()(const cmd::AutomationTick&) const {
        // The tick comes every 30 seconds; the store is written only when it changed something.
        const auto before = ctx.config;
        for (const auto& event : run_automation(ctx)) emit_automation_event(env, event);
        return ctx.config != before;
    }
    bool operator()(const cmd::SkipForceBreak&) const {
        // Tested here because end_force_break does not report whether a break was running, and the
        // end event must go out only if one was.
        if (ctx.force_break_until) {
            end_force_break(ctx);
            emit_automation_event(env, automation_event::ForceBreakEnd{});
        }
        return true;
    }
    bool operator()(const cmd::ShowMainWindow&) const {
        // env.app may be null; the command then has no effect.
        if (!env.app) return false;
        if (auto window = env.app->get_window("main")) {
            (void)window->show();
            (void)window->set_focus();
        }
        return false;
    }
    bool operator()(const cmd::Quit&) const {
        if (env.app) env.app->request_exit(0);
        return false;
    }
};

}  // namespace

bool handle_engine_command(EngineContext& ctx, const EngineEnv& env, const EngineCommand& command) {
    return std::visit(Handler{ctx, env}, command);
}

}  // namespace dunmora::core::engine
