// What the overlay host does with each overlay command, in portable form.
//
// Every display is covered by one translucent, click-through overlay window stacked directly
// beneath the focused window, so that everything above the anchor stays bright. Each display
// owns two windows: on a retarget the spare one is slid beneath the new anchor and faded in
// while the active one fades out where it stood, and the two swap roles.
//
// The decisions live here; the windows themselves are reached through OverlayBackend, which
// the Windows build implements with layered windows and tests implement with a recorder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "platform/overlay.hpp"

namespace dunmora::platform {

inline constexpr const char* kOverlayLogTarget = "dunmora_lib::platform::windows::overlay";

// An overlay window as the backend knows it; 0 is no window.
using OverlayWindow = std::uint64_t;
using Rgb = std::array<std::uint8_t, 3>;

// A rectangle in physical pixels.
struct PhysicalRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

inline constexpr std::chrono::milliseconds kDefaultOverlayFade{180};
inline constexpr std::uint8_t kDefaultOverlayIntensity = 40;

// The desktop operations the host needs. Failures are the backend's business: the host
// updates its own state as if every call had succeeded, except for a failed creation.
class OverlayBackend {
public:
    virtual ~OverlayBackend() = default;
    // A new overlay window: not shown, alpha 0, painted in `color`; 0 when creation failed.
    virtual OverlayWindow create_window(Rgb color, PhysicalRect rect, std::chrono::milliseconds fade) = 0;
    virtual void destroy_window(OverlayWindow window) = 0;
    // Moves and resizes without touching the z-order.
    virtual void move_window(OverlayWindow window, PhysicalRect rect) = 0;
    // Stacks the window directly beneath `anchor` (0: at the top) and shows it.
    virtual void stack_below(OverlayWindow window, WindowId anchor) = 0;
    // Brings any window to the top without activating it.
    virtual void raise_window(WindowId id) = 0;
    // Stacks any window directly beneath `anchor` without activating it; `stacked` are the
    // overlays the current retarget stacked beneath that anchor.
    virtual void place_below(WindowId id, WindowId anchor, const std::vector<OverlayWindow>& stacked) = 0;
    // Paints the window in a new colour from now on and repaints it at once.
    virtual void rebrush(OverlayWindow window, Rgb color) = 0;
    // Moves the window's alpha to `alpha`: at once, or as a fade over `duration`.
    virtual void fade(OverlayWindow window, std::uint8_t alpha, bool animate, std::chrono::milliseconds duration) = 0;
    virtual void log(log::Level level, std::string message) = 0;
};

// One configured display's pair of overlay windows.
struct DisplayOverlay {
    DisplayFrame frame;
    std::array<OverlayWindow, 2> windows{};
    double scale_factor = 1.0;
    Rgb color{};
    std::optional<std::uint8_t> intensity_override;
    int spare_index = 1;     // windows[spare_index] is the spare, the other one the active window
    bool visible = false;    // the active window is meant to show at its alpha
    bool dirty = true;       // changed since last dimmed: the next Dim redoes it

    OverlayWindow active() const { return windows[static_cast<std::size_t>(1 - spare_index)]; }
    OverlayWindow spare() const { return windows[static_cast<std::size_t>(spare_index)]; }
};

// The host's state; lives on the host thread alone.
struct HostModel {
    bool has_target = false;
    WindowId target_wid = 0;               // meaningful while has_target
    std::vector<Rect> fullscreen_rects;
    std::vector<WindowId> raise_ids;
    std::chrono::milliseconds fade = kDefaultOverlayFade;
    // Displays in the order they were first configured; that order is the order in which
    // every command visits them.
    std::vector<std::pair<std::string, DisplayOverlay>> displays;
    std::uint8_t intensity = kDefaultOverlayIntensity;
    // The overlays the latest retarget stacked, in its order: the exempt windows it lifts go
    // over these. Each retarget starts it anew.
    std::vector<OverlayWindow> stacked;

    DisplayOverlay* find(std::string_view id);
    const DisplayOverlay* find(std::string_view id) const;
};

// Applies one command. Never throws for desktop failures.
void apply(HostModel& model, const OverlayCommand& command, OverlayBackend& backend);

// --- the arithmetic the host uses -----------------------------------------------------------

// percent × 255 / 100 rounded down, with the percentage capped at 100.
std::uint8_t alpha_of_percent(std::uint8_t percent);
// The display's override when present, else the global intensity; capped at 100.
std::uint8_t display_percent(const DisplayOverlay& display, std::uint8_t intensity);
// Each of x, y, width and height times the scale factor, rounded half away from zero and
// clamped to the 32-bit range; a NaN becomes 0.
PhysicalRect physical_rect(const DisplayFrame& frame, double scale_factor);
std::int32_t to_physical(double logical);
// Left and top edges inside, right and bottom edges outside.
bool point_on_frame(const DisplayFrame& frame, double x, double y);
// A text as a quoted literal: backslash, quote and control characters escaped.
std::string escaped_literal(std::string_view text);

}  // namespace dunmora::platform
