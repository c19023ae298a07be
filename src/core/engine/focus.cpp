/*
 * Turns each focus event into dim, hide and raise commands for the overlays, or into nothing.
 * on_focus_event hands it to on_window, on_lost or on_overview, which share the state in ctx. A
 * window passes the pause rules, the geometry, the sticky check, the recent list and the repeat
 * check before anything is raised or dimmed. The last_* fields describe earlier events and steer
 * those steps, so on_window overwrites most of them only at its end.
 */
#include "core/engine/focus.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "core/engine/commands.hpp"
#include "core/engine/geometry.hpp"
#include "core/engine/state.hpp"
#include "json/emit.hpp"
#include "log/log.hpp"

namespace dunmora::core::engine {

namespace {

using platform::FocusInfo;
using platform::WindowId;
using Ids = std::vector<WindowId>;
namespace ov = platform::overlay;

// Log text for a coordinate: 1440.0 is cut to 1440, while 12.5 stays as it is.
std::string number(double d) {
    std::string out;
    json::append_json_real(out, d);
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return out;
}

std::string window_ids_as_text(const std::vector<platform::WindowEntry>& windows) {
    std::string out;
    for (const auto& w : windows) {
        if (!out.empty()) out += ',';
        out += fmt::format("{}", w.wid);
    }
    return out;
}

const char* strategy_name(config::NoFocusStrategy s) {
    switch (s) {
        case config::NoFocusStrategy::KeepLastWindow: return "KeepLastWindow";
        case config::NoFocusStrategy::Pause: return "Pause";
        case config::NoFocusStrategy::DimAll: return "DimAll";
    }
    return "KeepLastWindow";
}

// The defaults are what applies without an active profile: one window, no recent ones.
struct FocusSettings {
    config::FocusMode mode = config::FocusMode::SingleWindow;
    std::uint32_t limit = 1;
};

FocusSettings focus_settings(const config::Profile* active) {
    if (!active) return {};
    // A limit of 0 counts as 1 and anything above 8 as 8, so 0, 5 and 20 give 1, 5 and 8.
    // collect_mru_holes caps at 8 as well.
    return {active->focus_mode, active->focus_limit == 0 ? 1u : std::min<std::uint32_t>(active->focus_limit, 8)};
}

// A window between the undimmed ones that is neither undimmed nor of a DimExempt application.
bool is_foreign(const EngineContext& ctx, const FocusInfo& info, WindowId id) {
    const platform::WindowEntry* entry = nullptr;
    for (const auto& w : info.app_windows)
        if (w.wid == id) { entry = &w; break; }
    if (!entry)
        for (const auto& w : info.other_windows)
            if (w.wid == id) { entry = &w; break; }
    // A window in neither list has no known application, so no rule can exempt it and it counts as
    // foreign.
    if (!entry) return true;
    const auto* rule = find_enabled_rule(ctx.config.rules, entry->app);
    return !rule || rule->rule_type != config::RuleType::DimExempt;
}

// Sends the RaiseWindows commands the focus change needs; true when it sent any.
bool raise_decision(EngineContext& ctx, const FocusInfo& info, const platform::FocusGeometry& g,
                    const FocusSettings& s, bool& needs_raise) {
    // Kept apart from the return value: this says that a raise is called for, the return value
    // that a command was sent.
    needs_raise = false;
    if (info.fullscreen) return false;
    const auto exempt = dim_exempt_window_ids(info.other_windows, ctx);
    // Reads ctx.recent_windows, so on_window must have updated that list before this call.
    auto undimmed = collect_mru_holes(ctx, info);
    for (const auto id : exempt)
        if (!holds(undimmed, id)) undimmed.push_back(id);
    const auto* active = config::active_profile(ctx.config);
    const bool whole = active && active->focus_mode == config::FocusMode::WholeApp;

    if (exempt.empty() && s.limit < 2) {
        // Without exempt or recent windows only a whole-app profile needs a raise, and only when
        // the application has just changed, has other windows and is not reported as free of
        // foreign windows below.
        needs_raise = g.app_changed && whole && !info.app_windows.empty() && !info.no_foreign_below;
        if (!needs_raise) return false;
        auto ids = window_entry_ids(info.app_windows);
        // The focused window goes last to end on top: app_windows {5, 6} and focused 4 give 6, 5,
        // 4.
        ids.push_back(info.wid);
        platform::raise_windows(ctx.overlay, ids);
        return true;
    }

    // lo and hi become the topmost and the lowest rank of the undimmed windows; only a foreign
    // window between them calls for a raise. With 4 and 7 undimmed, z_order {4, 9, 7} gives 0 to 2
    // and a foreign 9 triggers it, while {4, 7, 9} gives 0 to 1 and nothing is sent.
    std::size_t lo = info.z_order.size(), hi = 0, present = 0;
    for (const auto id : undimmed) {
        const auto rank = z_rank(info, id);
        if (rank >= info.z_order.size()) continue;
        ++present;
        lo = std::min(lo, rank);
        hi = std::max(hi, rank);
    }
    // With fewer than two of them in z_order nothing can lie between.
    if (present < 2) return false;
    for (std::size_t i = lo; i <= hi && !needs_raise; ++i) {
        const auto id = info.z_order[i];
        if (!holds(undimmed, id) && is_foreign(ctx, info, id)) needs_raise = true;
    }
    if (!needs_raise) return false;

    std::vector<RaiseGroup> groups;
    // Walks from the lowest window up, so that raising in this order keeps the stacking.
    // Neighbours of one process share a batch: pids 20, 20, 30, 20 from below give three batches.
    for (auto it = info.z_order.rbegin(); it != info.z_order.rend(); ++it) {
        if (!holds(undimmed, *it)) continue;
        auto w = std::find_if(info.other_windows.begin(), info.other_windows.end(),
                              [&](const auto& e) { return e.wid == *it; });
        if (w == info.other_windows.end()) continue;
        if (!groups.empty() && groups.back().pid == w->pid) groups.back().ids.push_back(*it);
        else groups.push_back({w->pid, {*it}});
    }
    if (s.limit >= 2) {
        const std::optional<config::FocusMode> mode =
            active ? std::optional<config::FocusMode>(s.mode) : std::nullopt;
        // Oldest first, as the front is the newest entry and must end on top. A window already in
        // a batch above is raised again here, which puts it in order of use.
        for (auto it = ctx.recent_windows.rbegin(); it != ctx.recent_windows.rend(); ++it)
            groups.push_back(raise_ids_for_recent(*it, info, undimmed, mode));
    } else if (s.mode == config::FocusMode::WholeApp && !info.app_windows.empty()) {
        auto ids = window_entry_ids(info.app_windows);
        ids.push_back(info.wid);
        groups.push_back({info.pid, std::move(ids)});
    } else {
        groups.push_back({info.pid, {info.wid}});
    }
    bool sent = false;
    for (const auto& group : groups) {
        if (group.ids.empty()) continue;
        platform::raise_windows(ctx.overlay, group.ids);
        sent = true;
    }
    return sent;
}

void on_window(EngineContext& ctx, const FocusInfo& info) {
    // Any window event ends the overview state and lets the next Lost event send its dimming
    // again, even if this event is then paused or suppressed.
    ctx.in_overview = false;
    ctx.lost_handled = false;
    if (!ctx.enabled) {
        hide_once(ctx, false);
        return;
    }
    const auto* rule = find_enabled_rule(ctx.config.rules, info.app);
    if (platform::is_system_ui_name(info.app) || (rule && rule->rule_type == config::RuleType::PauseWhenFrontmost)) {
        if (log::enabled(log::Level::Info))
            log::info(kLogTarget,
                      fmt::format("focus: \"{}\" pid={} wid={} -> pause (exempt app)", info.app, info.pid, info.wid));
        // last_geometry is kept here, so the pause reason is what lets the same window pass the
        // repeat check on return. Clearing the target and the pid rules out a sticky match and
        // makes the next window count as an application change.
        ctx.pause_reason = PauseReason::ExemptApp;
        ctx.last_target.reset();
        ctx.last_app_pid.reset();
        hide_once(ctx, active_animate(ctx));
        return;
    }

    auto g = compute_holes(ctx, info);
    bool sticky = false;
    // A dialog case: a smaller window of the same process inside a previous hole, with the
    // fullscreen state unchanged. The overlays stay anchored to the previous target and the
    // surrounding hole stays bright along with the dialog's own frame.
    if (ctx.last_target && ctx.last_app_pid && *ctx.last_app_pid == info.pid && *ctx.last_target != g.target_wid &&
        info.fullscreen == ctx.last_fullscreen) {
        if (const auto hole = find_containing_hole(ctx.last_geometry, info.frame)) {
            sticky = true;
            g.target_wid = *ctx.last_target;
            if (std::find(g.holes.begin(), g.holes.end(), *hole) == g.holes.end()) g.holes.push_back(*hole);
            g.fullscreen_rects = ctx.last_geometry->fullscreen_rects;
            g.display_targets = ctx.last_geometry->display_targets;
        }
    }

    const auto s = focus_settings(config::active_profile(ctx.config));
    // Entries gathered under another mode or limit do not fit the new one: whole-app mode keeps
    // one per process, the others one per window.
    if (!ctx.last_focus_mode || *ctx.last_focus_mode != s.mode || ctx.last_focus_limit != s.limit) {
        ctx.recent_windows.clear();
        ctx.last_focus_mode = s.mode;
        ctx.last_focus_limit = s.limit;
    }

    // A sticky dialog takes no place in the list. Otherwise the window moves to the front and the
    // oldest drop out: with limit 2, {A, B} becomes {C, A} when C gets the focus.
    if (!sticky) {
        if (const auto pos = mru_position(ctx.recent_windows, s.mode, info.wid, info.pid))
            ctx.recent_windows.erase(ctx.recent_windows.begin() + static_cast<std::ptrdiff_t>(*pos));
        ctx.recent_windows.emplace_front(info.wid, info.pid);
        while (ctx.recent_windows.size() > s.limit) ctx.recent_windows.pop_back();
        // The first geometry was computed with the old list; with recent windows in play the holes
        // depend on the new one.
        if (s.limit >= 2) g = compute_holes(ctx, info);
    }

    // A repeat is dropped only while no pause is set, because a pause has hidden the dimming and
    // it must be shown again even for equal geometry.
    if (!ctx.pause_reason && ctx.last_geometry && focus_state_eq(*ctx.last_geometry, g)) return;

    bool needs_raise = false;
    const bool raised = raise_decision(ctx, info, g, s, needs_raise);
    // Fades only between applications, and not when windows were just raised.
    const bool animate = active_animate(ctx) && (!ctx.last_app_pid || *ctx.last_app_pid != info.pid) && !raised;

    // Formatting this line costs more than the rest of the event: only when a sink takes it.
    if (log::enabled(log::Level::Info))
        log::info(kLogTarget,
                  fmt::format("focus: \"{}\" pid={} wid={} frame=({}, {}, {}x{}) -> target wid={} rects={} "
                              "app_changed={} animate={} sticky={} raise={} fs={} app_windows={} visible={}",
                              info.app, info.pid, info.wid, number(info.frame.x), number(info.frame.y),
                              number(info.frame.width), number(info.frame.height), g.target_wid, g.holes.size(),
                              g.app_changed, animate, sticky, needs_raise, g.fullscreen_rects.size(),
                              window_ids_as_text(info.app_windows), info.other_windows.size()));

    ctx.pause_reason.reset();
    ctx.last_target = g.target_wid;
    ctx.last_app_pid = info.pid;
    if (!sticky) ctx.last_fullscreen = info.fullscreen;
    // Copied before send_dim takes g by move; the next event is compared with this one.
    ctx.last_geometry = g;
    ctx.hidden = false;
    send_dim(ctx, std::move(g), animate);
}

void on_lost(EngineContext& ctx) {
    // The overview has already hidden the dimming, and its pause reason must survive this event.
    if (ctx.in_overview) return;
    if (!ctx.enabled) {
        hide_once(ctx, false);
        return;
    }
    const auto strategy = ctx.config.general.no_focus_strategy;
    // The target is cleared right below, so a run of Lost events is logged once.
    if (ctx.last_target && log::enabled(log::Level::Info))
        log::info(kLogTarget, fmt::format("focus: lost (strategy {}, last wid Some({}))", strategy_name(strategy),
                                          *ctx.last_target));
    ctx.last_target.reset();
    ctx.last_app_pid.reset();
    switch (strategy) {
        case config::NoFocusStrategy::KeepLastWindow:
            ctx.pause_reason.reset();
            ctx.hidden = false;
            // Repeated Lost events send one dim command until a window event clears the flag.
            if (!ctx.lost_handled) {
                send_dim(ctx, ctx.last_geometry, active_animate(ctx));
                ctx.lost_handled = true;
            }
            break;
        case config::NoFocusStrategy::Pause:
            // Lets the next window pass the repeat check even if it is the one that lost the
            // focus.
            ctx.pause_reason = PauseReason::NoFocusPaused;
            hide_once(ctx, active_animate(ctx));
            break;
        case config::NoFocusStrategy::DimAll:
            ctx.pause_reason.reset();
            ctx.hidden = false;
            if (!ctx.lost_handled) {
                // No geometry means no holes, so nothing is kept bright.
                send_dim(ctx, std::nullopt, active_animate(ctx));
                ctx.lost_handled = true;
            }
            break;
    }
}

void on_overview(EngineContext& ctx) {
    if (ctx.in_overview || !ctx.config.general.pause_on_system_view) return;
    ctx.in_overview = true;
    ctx.pause_reason = PauseReason::SystemView;
    // Unlike the exempt-application pause, this also forgets the geometry, so the next window
    // chooses its targets with no previous ones to hold on to.
    ctx.last_geometry.reset();
    ctx.last_target.reset();
    ctx.last_app_pid.reset();
    hide_once(ctx, false);
    log::info(kLogTarget, "focus: system overview active, dimming hidden (US-017)");
}

bool same_rects(const std::vector<platform::Rect>& a, const std::vector<platform::Rect>& b) { return a == b; }

}  // namespace

std::optional<platform::Rect> find_containing_hole(const std::optional<platform::FocusGeometry>& last,
                                                   const platform::Rect& f) {
    if (!last) return std::nullopt;
    for (const auto& h : last->holes) {
        // Each edge may stick out by 2: a hole at x 100 accepts a frame at x 98 but not at 97. The
        // area test keeps a window from matching a hole of its own size.
        if (f.x + 2 >= h.x && f.y + 2 >= h.y && f.x + f.width - 2 <= h.x + h.width &&
            f.y + f.height - 2 <= h.y + h.height && h.width * h.height > f.width * f.height)
            return h;
    }
    return std::nullopt;
}

std::optional<std::size_t> mru_position(const std::deque<RecentWindow>& recent, config::FocusMode mode,
                                        platform::WindowId wid, platform::ProcessId pid) {
    for (std::size_t i = 0; i < recent.size(); ++i) {
        // An entry is a (wid, pid) pair. Whole-app mode compares the pid, so another window of the
        // same process replaces the entry instead of adding one.
        const bool same = mode == config::FocusMode::WholeApp ? recent[i].second == pid : recent[i].first == wid;
        if (same) return i;
    }
    return std::nullopt;
}

bool focus_state_eq(const platform::FocusGeometry& a, const platform::FocusGeometry& b) {
    // The lists are compared in order, so the same holes in another order count as a change.
    return a.target_wid == b.target_wid && same_rects(a.holes, b.holes) &&
           same_rects(a.fullscreen_rects, b.fullscreen_rects) && a.raise_ids == b.raise_ids &&
           a.display_targets == b.display_targets;
}

void on_focus_event(EngineContext& ctx, const platform::FocusEvent& event) {
    // Returns before any state is touched, so the recent list and last geometry stay as they were.
    if (ctx.reveal_held || force_break_running(ctx)) return;
    if (const auto* w = std::get_if<platform::focus::Window>(&event)) on_window(ctx, w->info);
    else if (std::holds_alternative<platform::focus::Lost>(event)) on_lost(ctx);
    else on_overview(ctx);
}

}  // namespace dunmora::core::engine
