// The desktop as the foreground sampling sees it: user32, dwmapi and kernel32 answering
// DesktopQueries, and the sampling, running-applications and process-name functions over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_memo.hpp"
#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "platform/foreground.hpp"

namespace dunmora::platform::windows {

// The answers of user32, dwmapi and kernel32. With a single monitor it reads that monitor's
// scale factor once (until the displays change), and once the window manager has said it
// does not answer attribute queries (Wine) it asks no more.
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
    std::unique_ptr<HeldProcess> hold_process(ProcessId pid) override;
    void displays_changed() override;

private:
    int monitors_ = -1;                  // GetSystemMetrics(SM_CMONITORS), read on first use
    std::optional<double> single_scale_;  // the scale factor when there is one monitor
    // Set once a DWM attribute query answered that the attribute is not available at all
    // (not for a window that vanished): no more are asked, as every window would fail.
    bool dwm_unavailable_ = false;
};

// The full samples of one focus route, each asking the system only what may have changed
// since the last (DesktopMemo). One thread uses it at a time.
class ForegroundSampler {
public:
    ForegroundSampler() = default;
    ForegroundSampler(const ForegroundSampler&) = delete;
    ForegroundSampler& operator=(const ForegroundSampler&) = delete;

    FocusEvent sample(const std::vector<DisplayInfo>& displays) { return memo_.sample(displays); }

private:
    SystemDesktop system_;
    DesktopMemo memo_{system_};
};

// The full path of the process's executable as the system returns it (UTF-16).
std::optional<std::wstring> process_image_path_wide(ProcessId pid);
// The same in UTF-8, every unpaired surrogate replaced by U+FFFD.
std::optional<std::string> process_image_path(ProcessId pid);
std::string process_name_of_pid(ProcessId pid);

FocusEvent sample_foreground(const std::vector<DisplayInfo>& displays);
std::vector<std::string> collect_running_apps();

}  // namespace dunmora::platform::windows
