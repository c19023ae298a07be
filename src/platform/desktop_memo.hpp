// What one route of the focus tracking remembers of the desktop from one sample to the next,
// so that a full sample asks the system only what may have changed since the last one.
//
// Under Wine every question about another program's window is a round trip to the server;
// on Windows the answers are cheap, but a process must still be opened to read its name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "platform/foreground.hpp"

namespace dunmora::platform {

// Kept from one pass to the next:
// - a window's process and class, which never change in the window's life (a handle value
//   names one window; the system gives it to another only after many thousands of windows);
// - a process's image path, while the memo holds the process open: its id cannot name
//   another process then;
// - a window's frame, while its rectangle and the display list stay as they were (the frame
//   comes from the window manager's bounds, else the rectangle, and the monitor's scale).
// Within one pass every answer about a window is asked once (the foreground window is met
// twice: classified first, then listed). A window or process not met in a pass is forgotten
// at its end. Everything else (visibility, styles, cloaking, rectangles, the foreground
// window, the stacking) is asked afresh in every pass.
class DesktopMemo final : public DesktopQueries {
public:
    explicit DesktopMemo(DesktopQueries& system) : system_(system) {}
    DesktopMemo(const DesktopMemo&) = delete;
    DesktopMemo& operator=(const DesktopMemo&) = delete;

    // One full sample: the same event as sample_foreground over the system itself.
    FocusEvent sample(const std::vector<DisplayInfo>& displays);

    NativeWindow foreground_window() override { return system_.foreground_window(); }
    ProcessId window_pid(NativeWindow window) override;
    std::string class_name(NativeWindow window) override;
    bool is_visible(NativeWindow window) override;
    std::uint64_t ex_style(NativeWindow window) override;
    bool is_cloaked(NativeWindow window) override;
    std::optional<EdgeRect> extended_frame(NativeWindow window) override;
    std::optional<EdgeRect> window_rect(NativeWindow window) override;
    double scale_near(NativeWindow window) override { return system_.scale_near(window); }
    std::optional<Rect> logical_frame(NativeWindow window) override;
    std::optional<std::string> image_path(ProcessId pid) override;
    void enumerate_windows(const std::function<void(NativeWindow)>& visit) override {
        system_.enumerate_windows(visit);
    }
    ProcessId own_pid() override;

private:
    // An answer of the current pass.
    template <typename T>
    struct PassAnswer {
        std::uint64_t pass = 0;  // 0: never asked
        T value{};
    };
    struct WindowMemo {
        std::uint64_t seen = 0;  // the last pass that asked about it
        std::optional<ProcessId> pid;
        std::optional<std::string> class_name;
        PassAnswer<bool> visible;
        PassAnswer<std::uint64_t> ex_style;
        PassAnswer<bool> cloaked;
        PassAnswer<std::optional<EdgeRect>> rect;
        PassAnswer<std::optional<EdgeRect>> extended;
        // The frame last worked out, and the rectangle it was worked out with.
        std::optional<EdgeRect> frame_rect;
        std::optional<Rect> frame;
    };
    struct ProcessMemo {
        std::uint64_t seen = 0;
        std::unique_ptr<HeldProcess> held;
        std::optional<std::string> image_path;
    };

    WindowMemo& window(NativeWindow handle);
    template <typename T, typename Ask>
    T answer(PassAnswer<T>& slot, Ask ask);

    DesktopQueries& system_;
    std::uint64_t pass_ = 0;
    std::optional<std::vector<DisplayInfo>> displays_;  // of the last pass
    std::optional<ProcessId> own_pid_;
    std::unordered_map<NativeWindow, WindowMemo> windows_;
    std::unordered_map<ProcessId, ProcessMemo> processes_;
};

}  // namespace dunmora::platform
