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

}  // namespace dunmora::platform
