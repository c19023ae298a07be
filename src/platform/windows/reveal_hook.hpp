// Hold-to-reveal: the low-level keyboard hook on the thread "dunmora-reveal-hook". On every
// keyboard event it reads the state of the reveal modifier's keys and sends the engine
// Reveal when the held state changed. It never swallows, changes or records a key.
#pragma once

#include <memory>

#include "core/engine/loop.hpp"
#include "core/engine/messages.hpp"
#include "util/expected.hpp"

namespace dunmora::platform::windows {

// Keeps the first sender and modifier of the process (later ones are dropped) and starts
// the hook thread; fails with "spawn reveal hook thread" when it cannot start.
util::Status start_reveal_hook(core::engine::EngineSender sender,
                               std::shared_ptr<core::engine::SharedRevealModifier> modifier);

// The program's end: the hook threads' loops are told to quit and the threads joined
// (within a bound); true once all have ended.
bool stop_reveal_hook();

}  // namespace dunmora::platform::windows
