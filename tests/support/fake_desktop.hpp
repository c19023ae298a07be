// A desktop for tests of the foreground sampling: a list of top-level windows in stacking
// order (topmost first) and the processes' image paths; it counts the queries it answers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foreground.hpp"

namespace dunmora::testing {

struct FakeTopLevel {
    platform::NativeWindow handle = 0;
    platform::ProcessId pid = 0;
    std::string class_name = "AppWindow";
    bool visible = true;
    std::uint64_t ex_style = 0;
    bool cloaked = false;
    std::optional<platform::EdgeRect> extended_frame;  // none: the DWM query fails
    std::optional<platform::EdgeRect> window_rect;
    double scale = 1.0;
};

// A window at (x, y) of w × h physical pixels, reported through GetWindowRect only (as
// under Wine, where the DWM queries fail).
inline FakeTopLevel window_at(platform::NativeWindow handle, platform::ProcessId pid, int x, int y, int w, int h) {
    FakeTopLevel win;
    win.handle = handle;
    win.pid = pid;
    win.window_rect = platform::EdgeRect{x, y, x + w, y + h};
    return win;
}

class FakeDesktop final : public platform::DesktopQueries {
public:
    std::vector<FakeTopLevel> windows;                                // topmost first
    platform::NativeWindow foreground = 0;
    platform::ProcessId own = 1;
    std::map<platform::ProcessId, std::string> paths;               // a missing pid: unreadable
    std::map<platform::ProcessId, int> path_queries;
    int enumerations = 0;

    const FakeTopLevel* find(platform::NativeWindow handle) const {
        for (const auto& w : windows)
            if (w.handle == handle) return &w;
        return nullptr;
    }

    platform::NativeWindow foreground_window() override { return foreground; }
    platform::ProcessId window_pid(platform::NativeWindow w) override { return find(w) ? find(w)->pid : 0; }
    std::string class_name(platform::NativeWindow w) override { return find(w) ? find(w)->class_name : ""; }
    bool is_visible(platform::NativeWindow w) override { return find(w) && find(w)->visible; }
    std::uint64_t ex_style(platform::NativeWindow w) override { return find(w) ? find(w)->ex_style : 0; }
    bool is_cloaked(platform::NativeWindow w) override { return find(w) && find(w)->cloaked; }
    std::optional<platform::EdgeRect> extended_frame(platform::NativeWindow w) override {
        return find(w) ? find(w)->extended_frame : std::nullopt;
    }
    std::optional<platform::EdgeRect> window_rect(platform::NativeWindow w) override {
        return find(w) ? find(w)->window_rect : std::nullopt;
    }
    double scale_near(platform::NativeWindow w) override { return find(w) ? find(w)->scale : 1.0; }
    std::optional<std::string> image_path(platform::ProcessId pid) override {
        ++path_queries[pid];
        auto found = paths.find(pid);
        if (found == paths.end()) return std::nullopt;
        return found->second;
    }
    void enumerate_windows(const std::function<void(platform::NativeWindow)>& visit) override {
        ++enumerations;
        for (const auto& w : windows) visit(w.handle);
    }
    platform::ProcessId own_pid() override { return own; }
};

}  // namespace dunmora::testing
