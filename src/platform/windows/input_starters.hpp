// The Windows focus tracking and reveal hook, as spawn_engine takes them.
#pragma once

#include "core/engine/spawn.hpp"

namespace dunmora::platform::windows {

// Fills in `start_focus_tracking` and `start_reveal_hook`; leaves the other starters alone.
void add_input_starters(core::engine::PlatformStarters& starters);

// The program's end: the threads those starters started end and are joined (each within a
// bound); true once all have ended.
bool stop_input_threads();

}  // namespace dunmora::platform::windows
