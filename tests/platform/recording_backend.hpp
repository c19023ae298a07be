// An overlay backend that writes down every call, for comparing call traces.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/overlay_fade.hpp"
#include "platform/overlay_host.hpp"

namespace dunmora::testing {

// Stands in for a real backend: each call becomes one line of text, in call order, and no window
// is touched. A test sets failing_creations, runs the code under test and compares what take()
// returns.
class RecordingBackend final : public platform::OverlayBackend {
public:
    // 1-based numbers of the window creations that fail.
    std::set<int> failing_creations;

    platform::OverlayWindow create_window(platform::Rgb color, platform::PhysicalRect r,
                                          std::chrono::milliseconds fade) override {
        // Counts attempts, failed ones included, while next_ advances only on success. With
        // failing_creations = {2}, three calls give #1, a failure and #2.
        ++creations_;
        if (failing_creations.count(creations_)) {
            calls_.push_back("create failed");
            // 0 stands for failure, which is why next_ starts at 1.
            return 0;
        }
        const platform::OverlayWindow window = next_++;
        calls_.push_back(fmt::format("create #{} {} {},{} {}x{} fade={}", window, rgb(color), r.x, r.y, r.width,
                                     r.height, platform::format_duration(fade)));
        return window;
    }
    void destroy_window(platform::OverlayWindow window) override { calls_.push_back(fmt::format("destroy #{}", window)); }
    void move_window(platform::OverlayWindow window, platform::PhysicalRect r) override {
        calls_.push_back(fmt::format("move #{} {},{} {}x{}", window, r.x, r.y, r.width, r.height));
    }
    void stack_below(platform::OverlayWindow window, platform::WindowId anchor) override {
        // An anchor of 0 means no window to go beneath, and is written as "top".
        calls_.push_back(anchor ? fmt::format("stack #{} below {}", window, anchor) : fmt::format("stack #{} top", window));
    }
    void raise_window(platform::WindowId id) override { calls_.push_back(fmt::format("raise {}", id)); }
    // The list of overlays is not written down, so a trace cannot show a difference in it.
    void place_below(platform::WindowId id, platform::WindowId anchor, const std::vector<platform::OverlayWindow>&) override {
        calls_.push_back(fmt::format("place {} below {}", id, anchor));
    }
    void rebrush(platform::OverlayWindow window, platform::Rgb color) override {
        calls_.push_back(fmt::format("rebrush #{} {}", window, rgb(color)));
    }
    void fade(platform::OverlayWindow window, std::uint8_t alpha, bool animate,
              std::chrono::milliseconds duration) override {
        // The duration appears only for animated fades, so traces of immediate ones match whatever
        // duration was passed.
        calls_.push_back(animate ? fmt::format("fade #{} to {} over {}", window, alpha, platform::format_duration(duration))
                                 : fmt::format("fade #{} to {} at once", window, alpha));
    }
    void log(log::Level level, std::string message) override {
        // Messages share the list with the window calls, so a trace also fixes when something was
        // logged.
        calls_.push_back(fmt::format("log {} {}", log::level_name(level), message));
    }

    // The calls since the last take.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        // The swap leaves calls_ empty for the next step. Window numbers and the creation count
        // carry on, so numbers in failing_creations count from the backend's construction and not
        // from the last take.
        out.swap(calls_);
        return out;
    }

private:
    static std::string rgb(platform::Rgb c) { return fmt::format("rgb({},{},{})", c[0], c[1], c[2]); }

    // No lock guards this list, so the calls and take() must not run at the same time on different
    // threads.
    std::vector<std::string> calls_;
    platform::OverlayWindow next_ = 1;
    int creations_ = 0;
};

}  // namespace dunmora::testing
