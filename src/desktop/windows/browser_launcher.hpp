// The Windows side of the browser app windows: finds Edge, starts it, finds and closes its
// window.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/browser_window.hpp"

namespace dunmora::desktop::windows {

// The interval of the look at the browser's windows beside their events (Wine reports neither
// a show nor a move); a change it finds is at most this late.
inline constexpr std::chrono::milliseconds kBrowserWindowLookInterval{200};

// How long a new start, or the program's end, waits for the thread that keeps the browser's
// window in its shape. A thread that has been inside one call into the window this long,
// while the window does not answer either and the thread is still inside that call once it
// has failed to, is caught in a hung browser, which is ended; a thread that is only slow is
// let go when the wait is over, and stops once it runs.
inline constexpr std::chrono::milliseconds kBrowserWindowKeeperEndLimit{1000};

// `keeper_start` (for the tests) runs first on the thread of each window's keeper: a thread
// held there is one the system has not started yet.
std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher(
    std::chrono::milliseconds look_interval = kBrowserWindowLookInterval, std::function<void()> keeper_start = {});

// What the keeper of a browser's window goes by: its rectangle, client area, style, state and
// display. The rectangle and the client area are read in one look, so that a window whose size
// changes meanwhile (the browser's thread in the middle of a drag) never gives a frame made up
// of two of its sizes. Nothing when the window is gone.
std::optional<bridge::WindowFacts> browser_window_facts(HWND hwnd);

// Posts WM_CLOSE to every visible top-level window of that process that no other window
// owns (what its title bar's close button does); the number of windows asked.
int close_process_windows(unsigned long process_id);

}  // namespace dunmora::desktop::windows
