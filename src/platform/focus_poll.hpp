// The poll route of focus tracking: every 250 ms one full sample, whatever the window events do.
#pragma once

#include <functional>

#include "platform/focus.hpp"

namespace dunmora::platform {

struct FocusPollSteps {
    std::function<void()> sleep;                 // waits one poll interval
    std::function<FocusEvent()> sample;          // copies the display list and samples in full
    std::function<bool(FocusEvent)> send;        // false once the engine channel is closed
};

// Sleep, sample, send, until a send fails; returns then. The first sample comes after the
// first sleep.
void run_focus_poll(const FocusPollSteps& steps);

}  // namespace dunmora::platform
