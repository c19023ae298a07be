// The poll route of focus tracking: every 250 ms one full sample, whatever the window events do.
#pragma once

#include <chrono>
#include <functional>

#include "platform/focus.hpp"

namespace dunmora::platform {

struct FocusPollSteps {
    std::function<void()> sleep;                 // waits until the next poll tick
    std::function<FocusEvent()> sample;          // copies the display list and samples in full
    std::function<bool(FocusEvent)> send;        // false once the engine channel is closed
};

// Sleep, sample, send, until a send fails; returns then. The first sample comes after the
// first sleep.
void run_focus_poll(const FocusPollSteps& steps);

// The poll's ticks: one every interval from the start, so that the time a sample takes does
// not stretch the interval. A tick that has passed while a sample ran over is skipped, not
// made up for with a sample right after.
class PollSchedule {
public:
    using Clock = std::chrono::steady_clock;
    PollSchedule(Clock::time_point start, Clock::duration interval) : tick_(start), interval_(interval) {}
    // The next tick that has not passed at `now`.
    Clock::time_point next(Clock::time_point now);

private:
    Clock::time_point tick_;
    Clock::duration interval_;
};

}  // namespace dunmora::platform
