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

DesktopGlance glance_desktop(DesktopQueries& desktop) {
    DesktopGlance glance;
    glance.foreground = desktop.foreground_window();
    if (glance.foreground) glance.foreground_rect = desktop.window_rect(glance.foreground);
    return glance;
}

FocusEvent PollSampler::next(DesktopGlance glance, const std::vector<DisplayInfo>& displays, const Sample& sample) {
    {
        std::lock_guard lock(mutex_);
        ++ticks_since_full_;
        // Display frames compare exactly: a NaN never matches and always samples afresh.
        if (glance_ && *glance_ == glance && displays_ == displays && ticks_since_full_ < full_every_) return last_;
    }
    FocusEvent fresh = sample(displays);  // outside the lock: the other route need not wait
    record(std::move(glance), displays, fresh);
    return fresh;
}

void PollSampler::record(DesktopGlance glance, const std::vector<DisplayInfo>& displays, FocusEvent event) {
    std::lock_guard lock(mutex_);
    last_ = std::move(event);
    glance_ = std::move(glance);
    displays_ = displays;
    ticks_since_full_ = 0;
}

}  // namespace dunmora::platform
