// The desktop as the foreground sampling sees it: user32, dwmapi and kernel32 answering
// DesktopQueries, and the sampling, running-applications and process-name functions over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "platform/foreground.hpp"

namespace dunmora::platform::windows {

// One object serves one pass (a sample, a list of running applications): with a single
// monitor it reads that monitor's scale factor once for all windows, and when the window
// manager does not answer attribute queries (Wine) it asks only once.
class SystemDesktop final : public DesktopQueries {
public:
    NativeWindow foreground_window() override;
    ProcessId window_pid(NativeWindow window) override;
    std::string class_name(NativeWindow window) override;
    bool is_visible(NativeWindow window) override;
    std::uint64_t ex_style(NativeWindow window) override;
    bool is_cloaked(NativeWindow window) override;
    std::optional<EdgeRect> extended_frame(NativeWindow window) override;
    std::optional<EdgeRect> window_rect(NativeWindow window) override;
    double scale_near(NativeWindow window) override;
    std::optional<std::string> image_path(ProcessId pid) override;
    void enumerate_windows(const std::function<void(NativeWindow)>& visit) override;
    ProcessId own_pid() override;

private:
    int monitors_ = -1;                  // GetSystemMetrics(SM_CMONITORS), read on first use
    std::optional<double> single_scale_;  // the scale factor when there is one monitor
    // Set once a DWM attribute query answered that the attribute is not available at all
    // (not for a window that vanished): the pass stops asking, as every window would fail.
    bool dwm_unavailable_ = false;
};

// The full path of the process's executable as the system returns it (UTF-16).
std::optional<std::wstring> process_image_path_wide(ProcessId pid);
// The same in UTF-8, every unpaired surrogate replaced by U+FFFD.
std::optional<std::string> process_image_path(ProcessId pid);
std::string process_name_of_pid(ProcessId pid);

FocusEvent sample_foreground(const std::vector<DisplayInfo>& displays);
std::vector<std::string> collect_running_apps();

}  // namespace dunmora::platform::windows
