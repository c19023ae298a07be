// Classifying the foreground window and gathering its surroundings in one pass over the
// top-level windows.
//
// The desktop is reached through `DesktopQueries`; the Windows build answers it with the
// window and process functions of user32, dwmapi and kernel32, tests with a list of window
// records in stacking order. Every rule about what counts as a window, a frame, a display or
// a process name is here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/display.hpp"
#include "platform/focus.hpp"

namespace dunmora::platform {

// A whole window handle (all 64 bits); 0 is no window.
using NativeWindow = std::uint64_t;

// A window rectangle by its edges in physical pixels, as the system reports it (a RECT).
struct EdgeRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const EdgeRect&) const = default;
};

inline constexpr std::uint64_t kToolWindowExStyle = 0x80;  // WS_EX_TOOLWINDOW

inline WindowId window_id_of(NativeWindow window) { return static_cast<WindowId>(window & 0xFFFFFFFFu); }

// A process kept open: while it is, the system gives its id to no other process.
class HeldProcess {
public:
    virtual ~HeldProcess() = default;
    // The full path of the process's executable.
    virtual std::optional<std::string> image_path() = 0;
};

// What sampling asks of the desktop. A failing query answers its "nothing" value.
class DesktopQueries {
public:
    virtual ~DesktopQueries() = default;
    virtual NativeWindow foreground_window() = 0;               // 0: none
    virtual ProcessId window_pid(NativeWindow window) = 0;      // 0: unknown
    virtual std::string class_name(NativeWindow window) = 0;    // empty: unreadable
    virtual bool is_visible(NativeWindow window) = 0;
    virtual std::uint64_t ex_style(NativeWindow window) = 0;
    virtual bool is_cloaked(NativeWindow window) = 0;           // a failed query: false
    // The visible frame without the invisible resize borders.
    virtual std::optional<EdgeRect> extended_frame(NativeWindow window) = 0;
    virtual std::optional<EdgeRect> window_rect(NativeWindow window) = 0;
    // The scale factor of the monitor nearest to the window.
    virtual double scale_near(NativeWindow window) = 0;
    // The full path of the process's executable.
    virtual std::optional<std::string> image_path(ProcessId pid) = 0;
    // Every top-level window, top of the stacking order first, hidden ones included.
    virtual void enumerate_windows(const std::function<void(NativeWindow)>& visit) = 0;
    virtual ProcessId own_pid() = 0;

    // The window's frame in logical pixels (window_frame below).
    virtual std::optional<Rect> logical_frame(NativeWindow window);
    // The process, held open; none when it cannot be (its path is then read by image_path).
    virtual std::unique_ptr<HeldProcess> hold_process(ProcessId) { return nullptr; }
    // The display list has changed since the last sample: answers kept about the monitors
    // are out of date.
    virtual void displays_changed() {}
};

// Class names of the task view and the window switcher (compared exactly).
bool is_overview_class(std::string_view class_name);

// The window's frame in logical pixels: the extended frame bounds, else the window
// rectangle, each divided by the nearest monitor's scale factor; none when neither is
// available or the rectangle is empty.
std::optional<Rect> window_frame(DesktopQueries& desktop, NativeWindow window);

struct Candidate {
    Rect frame;
    ProcessId pid = 0;
};

// The window filter: visible, not a tool window, not of a system-interface class, of a
// process other than 0 and `excluded_pid`, not cloaked, with a frame.
std::optional<Candidate> candidate_window(DesktopQueries& desktop, NativeWindow window, ProcessId excluded_pid);

// The executable's file name (after the last backslash) without a trailing ".exe" or ".EXE".
std::string process_name_from_path(std::string_view image_path);
// The process name of `pid`; empty when its image path cannot be read.
std::string process_name_of_pid(DesktopQueries& desktop, ProcessId pid);

// The window covers the display with 2 logical pixels of slack on each edge; NaN: false.
bool covers_display(const Rect& window, const Rect& display);
Rect display_rect(const DisplayInfo& display);

// Frames of the listed windows (app windows first) that cover at least one display.
std::vector<Rect> collect_fullscreen_rects(const std::vector<DisplayInfo>& displays,
                                           const std::vector<WindowEntry>& app_windows,
                                           const std::vector<WindowEntry>& other_windows);

// The first display whose rectangle holds the point, with half-open bounds; none for NaN.
const DisplayInfo* display_at(const std::vector<DisplayInfo>& displays, double cx, double cy);

// The foreground window as one event. Only `id` and `frame` of the displays are read.
FocusEvent sample_foreground(DesktopQueries& desktop, const std::vector<DisplayInfo>& displays);

// The names of the programs that show candidate windows: sorted by bytes, without
// duplicates and without empty names.
std::vector<std::string> collect_running_apps(DesktopQueries& desktop);

// Process name -> process id of the first (topmost) top-level window of each name, hidden
// windows included; this program's own windows, process 0 and empty names are left out.
std::unordered_map<std::string, ProcessId> window_owners(DesktopQueries& desktop);

}  // namespace dunmora::platform
