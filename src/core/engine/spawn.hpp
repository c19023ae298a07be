// Starting the engine with the platform's threads.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/types.hpp"
#include "core/clock.hpp"
#include "core/engine/env.hpp"
#include "core/engine/handle.hpp"
#include "core/engine/loop.hpp"
#include "platform/display.hpp"
#include "platform/overlay.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

// The platform's starters; the Windows build passes its real ones, tests pass fakes.
// A missing starter does nothing (no displays; an overlay queue without a host).
struct PlatformStarters {
    // The monitors, in the order the system reports them.
    std::function<std::vector<platform::DisplayInfo>()> enumerate_displays;
    // Starts the overlay host thread with a sender for DisplaysChanged; returns its queue.
    std::function<platform::OverlayHandle(EngineSender)> spawn_overlay_host;
    // Starts the focus threads, which send FocusEvent and read the shared display list.
    std::function<void(EngineSender, std::shared_ptr<SharedDisplays>)> start_focus_tracking;
    // Starts the reveal keyboard hook, which reads the shared modifier text and sends Reveal.
    std::function<util::Status(EngineSender, std::shared_ptr<SharedRevealModifier>)> start_reveal_hook;
};

// Creates the channel and the shared objects, starts the overlay host, builds the engine
// state and the first snapshot, starts the thread "dunmora-engine", then focus tracking and
// the reveal hook. Fails with "spawn engine thread" or "spawn reveal hook thread".
util::Expected<EngineHandle> spawn_engine(EngineEnv env, config::AppConfig config,
                                          const PlatformStarters& starters,
                                          std::shared_ptr<const Clock> clock = nullptr);

}  // namespace dunmora::core::engine
