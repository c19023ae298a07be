// The Windows display enumeration and overlay host, as spawn_engine takes them.
#pragma once

#include "core/engine/spawn.hpp"

namespace dunmora::platform::windows {

// Fills in `enumerate_displays` and `spawn_overlay_host`; leaves the other starters alone.
void add_overlay_starters(core::engine::PlatformStarters& starters);

}  // namespace dunmora::platform::windows
