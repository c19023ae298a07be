// Windows tests of the overlay host: the helper window as a foreign process, the visible
// z-order and overlay alphas (support/window_listing.hpp).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/probe_process.hpp"
#include "support/window_listing.hpp"

namespace dunmora::testing::overlay_win {

using dunmora::testing::beside_this_program;
using dunmora::testing::ChildProcess;
using dunmora::testing::wait_until;

// The helper window program: a coloured top-level window in a process of its own.
class HelperWindow {
public:
    // `program`: the helper's path; by default the one beside the running program.
    HelperWindow(RECT rect, std::uint32_t rgb, const wchar_t* class_name = L"OverlayTestHelper",
                 std::wstring program = beside_this_program(L"overlay_helper_window.exe"), DWORD ex_style = 0)
        : child_(ChildProcess::start(command(program, rect, rgb, class_name, ex_style))), rect_(rect) {
        if (!child_) return;
        if (auto line = child_->read_line(std::chrono::seconds(20))) id_ = std::stoul(*line);
    }
    // A helper has nothing to save: ending it at once spares the wait of an orderly window
    // teardown under Wine.
    ~HelperWindow() {
        if (child_) child_->terminate();
    }
    HelperWindow(const HelperWindow&) = delete;
    HelperWindow& operator=(const HelperWindow&) = delete;

    std::uint32_t id() const { return id_; }
    HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id_)); }
    RECT rect() const { return rect_; }
    // Brings it to the foreground and the top; true once the helper confirmed.
    bool front() {
        return child_ && child_->write_line("front") &&
               child_->read_line(std::chrono::seconds(10)) == std::string("ok");
    }

private:
    static std::wstring command(const std::wstring& program, RECT r, std::uint32_t rgb, const wchar_t* class_name,
                                DWORD ex_style) {
        wchar_t args[256];
        swprintf(args, 256, L" --class %ls --rect %ld,%ld,%ld,%ld --color %06X --exstyle %lX --lifetime-ms 120000",
                 class_name, r.left, r.top, r.right - r.left, r.bottom - r.top, rgb, ex_style);
        return L"\"" + program + L"\"" + args;
    }

    std::unique_ptr<ChildProcess> child_;
    RECT rect_;
    std::uint32_t id_ = 0;
};

using dunmora::testing::alpha_of;
using dunmora::testing::class_of;
using dunmora::testing::visible_below;

// The visible top-level windows, top first.
inline std::vector<HWND> visible_z_order() { return dunmora::testing::visible_top_down(); }

// This process's overlay windows, top first.
inline std::vector<HWND> own_overlays() { return dunmora::testing::overlay_windows(true); }

}  // namespace dunmora::testing::overlay_win
