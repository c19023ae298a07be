// A desktop for tests of the foreground sampling: a list of top-level windows in stacking
// order (topmost first) and the processes' image paths; it counts the queries it answers.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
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
    std::map<platform::ProcessId, int> path_queries;                // by image_path and held processes
    int enumerations = 0;
    // Whether processes can be held (hold_process); the processes held at the moment.
    bool holdable = false;
    std::shared_ptr<std::map<platform::ProcessId, int>> held = std::make_shared<std::map<platform::ProcessId, int>>();
    // The queries answered, by name: "pid", "class", "visible", "ex_style", "cloaked",
    // "extended", "rect", "scale", "hold", "displays_changed".
    std::map<std::string, int> asked;

    const FakeTopLevel* find(platform::NativeWindow handle) const {
        for (const auto& w : windows)
            if (w.handle == handle) return &w;
        return nullptr;
    }
    FakeTopLevel& at(platform::NativeWindow handle) {
        for (auto& w : windows)
            if (w.handle == handle) return w;
        throw std::out_of_range("no such fake window");
    }
    int held_count() const {
        int n = 0;
        for (const auto& [pid, count] : *held) n += count;
        return n;
    }

    platform::NativeWindow foreground_window() override { return foreground; }
    platform::ProcessId window_pid(platform::NativeWindow w) override {
        ++asked["pid"];
        return find(w) ? find(w)->pid : 0;
    }
    std::string class_name(platform::NativeWindow w) override {
        ++asked["class"];
        return find(w) ? find(w)->class_name : "";
    }
    bool is_visible(platform::NativeWindow w) override {
        ++asked["visible"];
        return find(w) && find(w)->visible;
    }
    std::uint64_t ex_style(platform::NativeWindow w) override {
        ++asked["ex_style"];
        return find(w) ? find(w)->ex_style : 0;
    }
    bool is_cloaked(platform::NativeWindow w) override {
        ++asked["cloaked"];
        return find(w) && find(w)->cloaked;
    }
    std::optional<platform::EdgeRect> extended_frame(platform::NativeWindow w) override {
        ++asked["extended"];
        return find(w) ? find(w)->extended_frame : std::nullopt;
    }
    std::optional<platform::EdgeRect> window_rect(platform::NativeWindow w) override {
        ++asked["rect"];
        return find(w) ? find(w)->window_rect : std::nullopt;
    }
    double scale_near(platform::NativeWindow w) override {
        ++asked["scale"];
        return find(w) ? find(w)->scale : 1.0;
    }
    std::optional<std::string> image_path(platform::ProcessId pid) override {
        ++path_queries[pid];
        return path_of(pid);
    }
    void enumerate_windows(const std::function<void(platform::NativeWindow)>& visit) override {
        ++enumerations;
        for (const auto& w : windows) visit(w.handle);
    }
    platform::ProcessId own_pid() override { return own; }
    void displays_changed() override { ++asked["displays_changed"]; }

    // A held process reads the path its id had when it was held: no other process can take
    // the id while it is held.
    std::unique_ptr<platform::HeldProcess> hold_process(platform::ProcessId pid) override {
        ++asked["hold"];
        if (!holdable || !paths.contains(pid)) return nullptr;
        return std::make_unique<Held>(*this, pid);
    }

private:
    std::optional<std::string> path_of(platform::ProcessId pid) const {
        auto found = paths.find(pid);
        if (found == paths.end()) return std::nullopt;
        return found->second;
    }

    class Held final : public platform::HeldProcess {
    public:
        Held(FakeDesktop& desktop, platform::ProcessId pid)
            : held_(desktop.held), queries_(desktop.path_queries[pid]), pid_(pid), path_(desktop.path_of(pid)) {
            ++(*held_)[pid_];
        }
        ~Held() override {
            if (--(*held_)[pid_] == 0) held_->erase(pid_);
        }
        std::optional<std::string> image_path() override {
            ++queries_;
            return path_;
        }

    private:
        std::shared_ptr<std::map<platform::ProcessId, int>> held_;
        int& queries_;
        platform::ProcessId pid_;
        std::optional<std::string> path_;
    };
};

}  // namespace dunmora::testing
