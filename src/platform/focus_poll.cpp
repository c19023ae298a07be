/*
 * Drives sampling in a blocking loop and computes tick times on a fixed grid.
 */
#include "platform/focus_poll.hpp"

#include <utility>

namespace dunmora::platform {

void run_focus_poll(const FocusPollSteps& steps) {
    for (;;) {
        steps.sleep();
        FocusEvent event = steps.sample();
        if (!steps.send(std::move(event))) return;
    }
}

PollSchedule::Clock::time_point PollSchedule::next(Clock::time_point now) {
    tick_ += interval_;
    // Tick at 250 ms, now 800: 550 / 250 + 1 = 3 intervals more, so 1000.
    if (tick_ < now) tick_ += ((now - tick_) / interval_ + 1) * interval_;
    return tick_;
}

}  // namespace dunmora::platform
