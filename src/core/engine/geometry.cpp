/*
 * Works out the bright rectangles, the anchor windows and the raise order for one focus change,
 * reading ctx without changing it. compute_holes collects the exempt windows, then the undimmed
 * ones, turns them into holes and picks a target overall and for each display. Previous targets in
 * ctx.last_geometry are preferred where they still fit, and the front of ctx.recent_windows is
 * taken to be the focused window, so the caller must update the recent list before and the last
 * geometry after. Stacking is compared through z_rank, where a larger rank is lower.
 */
#include "core/engine/geometry.hpp"

#include <algorithm>

#include "config/defaults.hpp"
#include "util/text.hpp"

namespace dunmora::core::engine {

namespace {

using platform::FocusInfo;
using platform::Rect;
using platform::WindowId;
using Ids = std::vector<WindowId>;

void add_rect_once(std::vector<Rect>& rects, const Rect& r) {
    if (std::find(rects.begin(), rects.end(), r) == rects.end()) rects.push_back(r);
}

bool is_other_window(const FocusInfo& info, WindowId id) {
    return std::any_of(info.other_windows.begin(), info.other_windows.end(), [&](const auto& w) { return w.wid == id; });
}

bool is_candidate(const FocusInfo& info, WindowId id) {
    return std::any_of(info.app_windows.begin(), info.app_windows.end(), [&](const auto& w) { return w.wid == id; }) ||
           is_other_window(info, id);
}

bool whole_app(const config::Profile* p) { return p && p->focus_mode == config::FocusMode::WholeApp; }

// Active profile with a focus limit of 2 or more.
bool recent_mode(const config::Profile* p) { return p && p->focus_limit != 0 && p->focus_limit != 1; }

// The candidate with the largest z_rank; on equal rank the later one wins.
std::optional<WindowId> lowest(const FocusInfo& info, const Ids& candidates, std::optional<WindowId> skip,
                               const platform::DisplayFrame* on = nullptr) {
    std::optional<WindowId> best;
    std::size_t best_rank = 0;
    for (const auto id : candidates) {
        if (skip && id == *skip) continue;
        if (on) {
            // A window without a known frame cannot be placed on a display and is passed over.
            const auto frame = lookup_frame(info, id);
            if (!frame || !centre_on(*frame, *on)) continue;
        }
        const auto rank = z_rank(info, id);
        if (!best || rank >= best_rank) {
            best = id;
            best_rank = rank;
        }
    }
    return best;
}

WindowId choose_target(const EngineContext& ctx, const FocusInfo& info, const Ids& undimmed, WindowId fallback) {
    std::optional<WindowId> skip;
    // The previous target is kept while it is undimmed, so moving between bright windows does not
    // move the anchor. Only when it is itself focused is another one sought: with {4, 7} undimmed
    // and 7 as target, focusing 4 keeps 7, and focusing 7 gives 4.
    if (ctx.last_geometry && holds(undimmed, ctx.last_geometry->target_wid)) {
        const auto previous = ctx.last_geometry->target_wid;
        if (previous != info.wid) return previous;
        skip = info.wid;
    }
    const auto chosen = lowest(info, undimmed, skip);
    if (!chosen) return fallback;
    // An absent window ranks below all others and so wins in lowest, but its place in the stack is
    // unknown and the fallback is used. With z_order {4, 7} and undimmed {4, 5}, 5 gets rank 2 and
    // is turned down.
    if (info.z_order.empty() || z_rank(info, *chosen) >= info.z_order.size()) return fallback;
    return *chosen;
}

std::vector<std::pair<std::string, WindowId>> pick_display_window(const EngineContext& ctx, const FocusInfo& info,
                                                                  const Ids& undimmed, bool recent) {
    std::vector<std::pair<std::string, WindowId>> out;
    for (const auto& d : ctx.displays) {
        std::optional<WindowId> skip;
        // Only recent mode holds on to a display's previous window, and only while it is undimmed
        // and its centre is still on that display.
        if (recent && ctx.last_geometry) {
            const auto& prev = ctx.last_geometry->display_targets;
            auto it = std::find_if(prev.begin(), prev.end(), [&](const auto& e) { return e.first == d.id; });
            if (it != prev.end()) {
                const auto w = it->second;
                if (w == info.wid) {
                    skip = info.wid;
                } else if (holds(undimmed, w)) {
                    const auto frame = lookup_frame(info, w);
                    if (frame && centre_on(*frame, d.frame)) {
                        out.emplace_back(d.id, w);
                        continue;
                    }
                }
            }
        }
        // A display gets no entry when no undimmed window is left for it, which includes the case
        // where the skipped focused window is the only one there.
        if (const auto chosen = lowest(info, undimmed, skip, &d.frame)) out.emplace_back(d.id, *chosen);
    }
    return out;
}

}  // namespace

bool centre_on(const Rect& r, const platform::DisplayFrame& d) {
    const double cx = r.x + r.width * 0.5;
    const double cy = r.y + r.height * 0.5;
    // The right and bottom edges are excluded, so a centre on a shared border belongs to one
    // display. With displays starting at x 0 and 1920, a window at 1800 of width 240 has its
    // centre at 1920 and counts for the second.
    return d.x <= cx && cx < d.x + d.width && d.y <= cy && cy < d.y + d.height;
}

const config::AppRule* find_enabled_rule(const std::vector<config::AppRule>& rules, std::string_view name) {
    // Disabled rules are passed over, and the first enabled match decides even if a later one has
    // another type. The pointer refers into `rules` and is valid only while that vector is
    // unchanged.
    for (const auto& r : rules)
        if (r.enabled && util::equals_ignore_ascii_case(r.process_name, name)) return &r;
    return nullptr;
}

Ids dim_exempt_window_ids(const std::vector<platform::WindowEntry>& windows, const EngineContext& ctx) {
    Ids out;
    for (const auto& w : windows) {
        const auto* rule = find_enabled_rule(ctx.config.rules, w.app);
        if (rule && rule->rule_type == config::RuleType::DimExempt) out.push_back(w.wid);
    }
    return out;
}

std::optional<Rect> lookup_frame(const FocusInfo& info, WindowId id) {
    // Checked first, since the focused window need not be in either list.
    if (id == info.wid) return info.frame;
    for (const auto& w : info.app_windows)
        if (w.wid == id) return w.frame;
    for (const auto& w : info.other_windows)
        if (w.wid == id) return w.frame;
    return std::nullopt;
}

std::size_t z_rank(const FocusInfo& info, WindowId id) {
    const auto it = std::find(info.z_order.begin(), info.z_order.end(), id);
    return static_cast<std::size_t>(it - info.z_order.begin());  // absent: size(), below all
}

Ids window_entry_ids(const std::vector<platform::WindowEntry>& entries) {
    Ids out;
    out.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.push_back(it->wid);
    return out;
}

Ids collect_mru_holes(const EngineContext& ctx, const FocusInfo& info) {
    const auto* active = config::active_profile(ctx.config);
    const bool whole = whole_app(active);
    std::size_t extra = 0;
    // One place of the limit goes to the focused window: 0 and 1 give no extra, 3 gives 2, and 20
    // is capped to 7.
    if (active && active->focus_limit != 0) extra = std::min<std::size_t>(active->focus_limit, 8) - 1;
    Ids out{info.wid};
    if (whole)
        for (const auto& w : info.app_windows) out.push_back(w.wid);
    std::size_t taken = 0;
    // Starts at 1 to pass over the focused window at the front. `continue` counts too, so an entry
    // that adds nothing still uses its place: with limit 3 and {4, 7, 9}, a closed 7 leaves only 9
    // to join.
    for (std::size_t i = 1; i < ctx.recent_windows.size() && taken < extra; ++i, ++taken) {
        const auto [wid, pid] = ctx.recent_windows[i];
        if (whole) {
            // The windows of the focused process are already in from app_windows.
            if (pid == info.pid) continue;
            for (const auto& w : info.app_windows)
                if (w.pid == pid && !holds(out, w.wid)) out.push_back(w.wid);
            for (const auto& w : info.other_windows)
                if (w.pid == pid && !holds(out, w.wid)) out.push_back(w.wid);
        } else {
            if (wid != info.wid && !is_candidate(info, wid)) continue;
            if (!holds(out, wid)) out.push_back(wid);
        }
    }
    return out;
}

// The order is relied on: the focused window comes first, then in whole-app mode app_windows in
// list order, and compute_holes skips these by count.
Ids undimmed_window_ids(const EngineContext& ctx, const FocusInfo& info, const Ids& exempt) {
    const auto* active = config::active_profile(ctx.config);
    Ids out;
    if (recent_mode(active)) {
        out = collect_mru_holes(ctx, info);
    } else {
        out.push_back(info.wid);
        if (whole_app(active))
            for (const auto& w : info.app_windows) out.push_back(w.wid);
    }
    for (const auto id : exempt)
        if (!holds(out, id)) out.push_back(id);
    return out;
}

platform::FocusGeometry compute_holes(const EngineContext& ctx, const FocusInfo& info) {
    const auto* active = config::active_profile(ctx.config);
    const bool whole = whole_app(active);
    const bool recent = recent_mode(active);
    platform::FocusGeometry g;
    g.holes.push_back(info.frame);
    WindowId fallback = info.wid;
    if (whole) {
        for (const auto& w : info.app_windows) g.holes.push_back(w.frame);
        // The last entry is the lowest window of the application, which makes it the anchor when
        // nothing else decides.
        if (!info.app_windows.empty()) fallback = info.app_windows.back().wid;
    }
    const auto exempt = dim_exempt_window_ids(info.other_windows, ctx);
    const auto undimmed = undimmed_window_ids(ctx, info, exempt);
    // Without recent or exempt windows the previous target plays no part.
    if (!recent && exempt.empty()) {
        g.target_wid = fallback;
    } else {
        // The frames of these leading windows are already in g.holes: in whole-app mode with two
        // app_windows the first three ids are skipped.
        const std::size_t skip = 1 + (whole ? info.app_windows.size() : 0);
        for (std::size_t i = skip; i < undimmed.size(); ++i)
            if (const auto frame = lookup_frame(info, undimmed[i])) add_rect_once(g.holes, *frame);
        g.target_wid = choose_target(ctx, info, undimmed, fallback);
    }
    // Raised one after another, so the lowest goes first and the stacking they had among
    // themselves is kept: by z_order, windows absent from it below all others; on equal rank
    // (absent ones) the later list entry counts as the lower one.
    g.raise_ids.assign(exempt.rbegin(), exempt.rend());
    // Exempt {5, 6, 7} with z_order {7, 5} is reversed to 7, 6, 5 with ranks 0, 2, 1 and sorted to
    // 6, 5, 7, so 7 is raised last.
    std::stable_sort(g.raise_ids.begin(), g.raise_ids.end(),
                     [&](WindowId a, WindowId b) { return z_rank(info, a) > z_rank(info, b); });
    if (info.fullscreen) g.fullscreen_rects.push_back(info.frame);
    // Fullscreen areas reported beside the focused window are kept bright too, so each also
    // becomes a hole unless an equal one exists.
    for (const auto& r : info.fullscreen_rects) {
        g.fullscreen_rects.push_back(r);
        add_rect_once(g.holes, r);
    }
    g.display_targets = pick_display_window(ctx, info, undimmed, recent);
    // With no remembered process, as after a pause or a lost focus, the application counts as
    // changed.
    g.app_changed = !ctx.last_app_pid || *ctx.last_app_pid != info.pid;
    return g;
}

RaiseGroup raise_ids_for_recent(const RecentWindow& entry, const FocusInfo& info, const Ids& undimmed_ids,
                                std::optional<config::FocusMode> focus_mode) {
    RaiseGroup group{entry.second, {}};
    // Outside whole-app mode, and without a mode, the batch is just the recorded window.
    if (focus_mode != config::FocusMode::WholeApp) {
        group.ids = {entry.first};
    } else if (entry.second == info.pid) {
        group.ids = window_entry_ids(info.app_windows);
        group.ids.push_back(info.wid);
    } else {
        // For another process only its undimmed windows are taken, lowest first. The batch is
        // empty when none is in z_order, and raise_decision skips empty batches.
        for (auto it = info.z_order.rbegin(); it != info.z_order.rend(); ++it) {
            if (!holds(undimmed_ids, *it)) continue;
            const bool of_entry = std::any_of(info.other_windows.begin(), info.other_windows.end(),
                                              [&](const auto& w) { return w.wid == *it && w.pid == entry.second; });
            if (of_entry) group.ids.push_back(*it);
        }
    }
    return group;
}

}  // namespace dunmora::core::engine
