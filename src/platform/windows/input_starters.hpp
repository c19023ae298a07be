// The Windows focus tracking and reveal hook, as spawn_engine takes them.
#pragma once

#include "core/engine/spawn.hpp"

namespace dunmora::platform::windows {

// Fills in `start_focus_tracking` and `start_reveal_hook`; leaves the other starters alone.
void add_input_starters(core::engine::PlatformStarters& starters);

}  // namespace dunmora::platform::windows
