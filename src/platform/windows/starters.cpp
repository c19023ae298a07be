/*
 * Connects two of the engine's starter slots to this platform's functions through small lambdas;
 * the sender is moved on to the overlay host.
 */
#include "platform/windows/starters.hpp"

#include "platform/windows/displays.hpp"
#include "platform/windows/overlay_host.hpp"

namespace dunmora::platform::windows {

void add_overlay_starters(core::engine::PlatformStarters& starters) {
    starters.enumerate_displays = [] { return enumerate_displays(); };
    starters.spawn_overlay_host = [](core::engine::EngineSender sender) {
        return spawn_overlay_host(std::move(sender));
    };
}

}  // namespace dunmora::platform::windows
