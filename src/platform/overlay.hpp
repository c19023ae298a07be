// The overlay command queue between the engine and the overlay host.
//
// The engine appends commands and never waits; the host drains them in the order queued.
// Once the host's window exists it attaches a wake-up hook (on Windows: posting the host
// window its private wake-up message), which every later append calls.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/display.hpp"
#include "platform/focus.hpp"

namespace dunmora::platform {

// What stays undimmed for one focus situation.
struct FocusGeometry {
    std::vector<Rect> holes;              // never empty; the first is the focused window's frame
    std::vector<Rect> fullscreen_rects;   // displays holding the centre of one are left undimmed
    std::vector<WindowId> raise_ids;      // raised to the top after the overlays are placed
    std::vector<std::pair<std::string, WindowId>> display_targets;  // per display the chosen hole window
    WindowId target_wid = 0;              // every overlay is stacked directly below this window
    bool app_changed = false;
    bool operator==(const FocusGeometry&) const = default;
};

// One display's overlay settings.
struct DisplayOverlayConfig {
    DisplayInfo display;
    std::optional<std::uint8_t> intensity_override;
    std::array<std::uint8_t, 3> color{};
    bool operator==(const DisplayOverlayConfig&) const = default;
};

namespace overlay {
// Overlay windows for exactly the listed displays.
struct ConfigureDisplays {
    std::vector<DisplayOverlayConfig> displays;
    bool operator==(const ConfigureDisplays&) const = default;
};
// Show the overlays; no geometry dims every display completely.
struct Dim {
    std::optional<FocusGeometry> geometry;
    bool animate = false;
    bool operator==(const Dim&) const = default;
};
// Opacity percent × 255 / 100 (the host uses at most 100).
struct SetIntensity {
    std::uint8_t percent = 0;
    bool operator==(const SetIntensity&) const = default;
};
// Length of later fades (the host uses at least 1).
struct SetFadeDuration {
    std::uint32_t ms = 0;
    bool operator==(const SetFadeDuration&) const = default;
};
struct Hide {
    bool animate = false;
    bool operator==(const Hide&) const = default;
};
// Bring each window to the top, in list order, without activating it.
struct RaiseWindows {
    std::vector<WindowId> ids;
    bool operator==(const RaiseWindows&) const = default;
};
}  // namespace overlay

using OverlayCommand = std::variant<overlay::ConfigureDisplays, overlay::Dim, overlay::SetIntensity,
                                    overlay::SetFadeDuration, overlay::Hide, overlay::RaiseWindows>;

// A short readable form for logs and tests, e.g. "Dim(none, animate=true)".
std::string describe(const OverlayCommand& command);

// Tells the overlay host that commands are waiting. Called on the sending thread, outside
// the queue's lock; it must not block.
class OverlayWakeHook {
public:
    virtual ~OverlayWakeHook() = default;
    virtual void wake() noexcept = 0;
};

// Most commands that wait for the host. Past it the oldest Dim (else the oldest command) is
// dropped, so a host that never started or stopped draining does not let the queue grow
// without bound; a later Dim supersedes an earlier one anyway.
inline constexpr std::size_t kOverlayQueueLimit = 256;

// The shared queue plus the host's wake-up hook; copies refer to the same host.
class OverlayHandle {
public:
    OverlayHandle();

    // Appends at the back and wakes the host when its hook is attached.
    void push(OverlayCommand command) const;
    // The host's side: everything queued so far, in order.
    std::vector<OverlayCommand> drain() const;
    std::size_t queued() const;
    // Called by the host once its window exists; wakes it at once when commands are waiting.
    void attach_wake_hook(std::shared_ptr<OverlayWakeHook> hook) const;

    bool same_host(const OverlayHandle& other) const { return shared_ == other.shared_; }

private:
    struct Shared {
        std::mutex mutex;
        std::deque<OverlayCommand> queue;
        std::shared_ptr<OverlayWakeHook> hook;
    };
    std::shared_ptr<Shared> shared_;
};

// Queues one command for the host; never waits.
void send_overlay_command(const OverlayHandle& overlay, OverlayCommand command);
// ConfigureDisplays with a copy of the list (an empty list is sent as it is).
void configure_displays(const OverlayHandle& overlay, const std::vector<DisplayOverlayConfig>& displays);
// RaiseWindows with a copy of the ids.
void raise_windows(const OverlayHandle& overlay, const std::vector<WindowId>& ids);

}  // namespace dunmora::platform
