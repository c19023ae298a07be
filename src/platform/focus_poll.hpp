// The poll route of focus tracking: every 250 ms one event, whatever the window events do.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "platform/foreground.hpp"

namespace dunmora::platform {

struct FocusPollSteps {
    std::function<void()> sleep;                 // waits one poll interval
    std::function<FocusEvent()> sample;          // copies the display list and samples
    std::function<bool(FocusEvent)> send;        // false once the engine channel is closed
};

// Sleep, sample, send, until a send fails; returns then. The first sample comes after the
// first sleep.
void run_focus_poll(const FocusPollSteps& steps);

// The poll's cheap look at the desktop on every tick: the foreground window and its
// rectangle. While they and the display list stay as they were, the last sample is taken to
// describe the desktop still. (Listing the windows is no cheap look: under Wine every listed
// window costs a round trip to the server.)
struct DesktopGlance {
    NativeWindow foreground = 0;
    std::optional<EdgeRect> foreground_rect;
    bool operator==(const DesktopGlance&) const = default;
};

// Two queries of the desktop: no enumeration, no per-window questions.
DesktopGlance glance_desktop(DesktopQueries& desktop);

// A full sample is taken at least once in this many ticks (5 s at 250 ms), so changes a
// glance does not see (other windows moved, restacked, opened or closed behind the
// foreground window) arrive within that time.
inline constexpr int kFullSampleEveryTicks = 20;

// The poll's sample step: a full sample when the glance or the display list differ from
// those of the last full sample, or after `full_every` ticks; otherwise the last sample again.
// Samples taken elsewhere (the window-event route) are recorded here too, so the poll never
// repeats one older than what was sent last. Safe to use from several threads.
class PollSampler {
public:
    using Sample = std::function<FocusEvent(const std::vector<DisplayInfo>&)>;

    explicit PollSampler(int full_every = kFullSampleEveryTicks) : full_every_(full_every) {}

    FocusEvent next(DesktopGlance glance, const std::vector<DisplayInfo>& displays, const Sample& sample);
    // A full sample taken with this glance and display list.
    void record(DesktopGlance glance, const std::vector<DisplayInfo>& displays, FocusEvent event);

private:
    const int full_every_;
    std::mutex mutex_;  // guards the members below
    int ticks_since_full_ = 0;
    std::optional<DesktopGlance> glance_;  // of the last full sample
    std::vector<DisplayInfo> displays_;
    FocusEvent last_;
};

}  // namespace dunmora::platform
