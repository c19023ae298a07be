// Focus events from focus tracking: pause rules, recent windows, sticky dialogs, repeat
// suppression, raising and the no-focus strategies.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "core/engine/types.hpp"

namespace dunmora::core::engine {

// Called by the engine loop for every FocusEvent message. Dropped while the reveal
// modifier is held or a force break runs.
void on_focus_event(EngineContext& ctx, const platform::FocusEvent& event);

// The hole of the previous geometry that holds `frame` within 2 px and is larger than it.
std::optional<platform::Rect> find_containing_hole(const std::optional<platform::FocusGeometry>& last_geometry,
                                                   const platform::Rect& frame);
// The entry standing for the same window (or, whole-app, the same process).
std::optional<std::size_t> mru_position(const std::deque<RecentWindow>& recent, config::FocusMode mode,
                                        platform::WindowId wid, platform::ProcessId pid);
// Geometry equality for repeat suppression; app_changed is not compared.
bool focus_state_eq(const platform::FocusGeometry& a, const platform::FocusGeometry& b);

}  // namespace dunmora::core::engine
