// What focus tracking reports about the foreground window, in portable form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dunmora::platform {

// A rectangle in logical pixels (physical pixels divided by the monitor's scale factor).
// Equal when all four numbers compare equal; a NaN component never compares equal.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

using WindowId = std::uint32_t;   // the low 32 bits of the window handle
using ProcessId = std::int32_t;

// One candidate window: visible, not a tool window, not of a system-interface class, of a
// process other than 0 and this one, not cloaked, with a frame.
struct WindowEntry {
    std::string app;
    Rect frame;
    WindowId wid = 0;
    ProcessId pid = 0;
    bool operator==(const WindowEntry&) const = default;
};

// The foreground window at one moment.
struct FocusInfo {
    std::string app;                      // image file name without ".exe", or a system-interface class name
    ProcessId pid = 0;
    WindowId wid = 0;
    Rect frame;                           // extended frame bounds, else the window rectangle
    bool fullscreen = false;              // covers its display within 2 px, not a tool window
    bool no_foreign_below = true;         // no candidate of another process lies below it
    std::vector<WindowEntry> app_windows;     // same process, the foreground window excluded, top to bottom
    std::vector<WindowEntry> other_windows;   // other processes, top to bottom
    std::vector<Rect> fullscreen_rects;       // frames of listed windows covering a display within 2 px
    std::vector<WindowId> z_order;            // every candidate, top to bottom
    std::string display_id;                   // the display holding the frame's centre; empty for none
    bool operator==(const FocusInfo&) const = default;
};

namespace focus {
struct Window {
    FocusInfo info;
    bool operator==(const Window&) const = default;
};
// No foreground window of another process (none at all, this process, process 0, cloaked,
// no frame).
struct Lost {
    bool operator==(const Lost&) const = default;
};
// The system task view or window switcher is in front.
struct SystemOverview {
    bool operator==(const SystemOverview&) const = default;
};
}  // namespace focus

using FocusEvent = std::variant<focus::Window, focus::Lost, focus::SystemOverview>;

// True for the names of the system's own interface processes and window classes
// (compared ignoring ASCII letter case).
bool is_system_ui_name(std::string_view name);

}  // namespace dunmora::platform
