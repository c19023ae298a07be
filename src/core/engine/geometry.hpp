// The dimming geometry: which rectangles stay bright, which window anchors the overlays and
// which windows must be raised, computed from the engine state and one FocusInfo.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "core/engine/types.hpp"

namespace dunmora::core::engine {

// One RaiseWindows batch: the windows in raise order (lowest first, the one that must end on
// top last).
struct RaiseGroup {
    platform::ProcessId pid = 0;
    std::vector<platform::WindowId> ids;
    bool operator==(const RaiseGroup&) const = default;
};

// The first enabled rule whose process name equals `name` ignoring ASCII case.
const config::AppRule* find_enabled_rule(const std::vector<config::AppRule>& rules, std::string_view name);
// The windows whose process name's first enabled rule is a DimExempt rule, in list order.
std::vector<platform::WindowId> dim_exempt_window_ids(const std::vector<platform::WindowEntry>& windows,
                                                      const EngineContext& ctx);
std::optional<platform::Rect> lookup_frame(const platform::FocusInfo& info, platform::WindowId id);
// Position in z_order (0 = topmost); an absent id ranks below every present one.
std::size_t z_rank(const platform::FocusInfo& info, platform::WindowId id);
// The ids of the windows whose frames are holes: the focused one, its application's other
// windows in whole-app mode, and the recent windows the focus limit allows.
std::vector<platform::WindowId> collect_mru_holes(const EngineContext& ctx, const platform::FocusInfo& info);
// The wid of each entry, last entry first (lowest window first).
std::vector<platform::WindowId> window_entry_ids(const std::vector<platform::WindowEntry>& entries);

// Whether `ids` holds `id`.
inline bool holds(const std::vector<platform::WindowId>& ids, platform::WindowId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

platform::FocusGeometry compute_holes(const EngineContext& ctx, const platform::FocusInfo& info);

// The hole windows kept bright for this focus: collect_mru_holes in recent mode, else the
// focused window (and in whole-app mode its application's windows); then the DimExempt
// windows of other processes.
std::vector<platform::WindowId> undimmed_window_ids(const EngineContext& ctx, const platform::FocusInfo& info,
                                                    const std::vector<platform::WindowId>& exempt);

RaiseGroup raise_ids_for_recent(const RecentWindow& entry, const platform::FocusInfo& info,
                                const std::vector<platform::WindowId>& undimmed_ids,
                                std::optional<config::FocusMode> focus_mode);

// True when the centre of `r` lies on the display (left and top edges inclusive).
bool centre_on(const platform::Rect& r, const platform::DisplayFrame& display);

}  // namespace dunmora::core::engine
