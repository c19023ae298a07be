// The calling thread's stack, as the system holds it.
#pragma once

#include <cstddef>

namespace dunmora::platform::windows {

// Pages kept below the caller's frame: the call that gives the rest back runs in them.
inline constexpr std::size_t kStackKeptBelowFrame = 32 * 1024;

// Gives back the committed pages of the calling thread's stack that lie more than
// kStackKeptBelowFrame below the caller's frame: their contents are dropped and the memory
// leaves the working set until the stack grows into it again (it reads back as zeros then).
// Windows commits a stack as it grows, so there it has little to do; Wine commits the whole
// stack at the thread's start and leaves about 1 MB of it resident. A util::StackTrimmer.
void trim_thread_stack() noexcept;

}  // namespace dunmora::platform::windows
