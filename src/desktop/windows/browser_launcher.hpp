// The Windows side of the browser app windows: finds Edge, starts it, finds and closes its
// window.
#pragma once

#include <chrono>
#include <memory>

#include "bridge/browser_window.hpp"

namespace dunmora::desktop::windows {

// The interval of the look at the browser's windows beside their events (Wine reports neither
// a show nor a move); a change it finds is at most this late.
inline constexpr std::chrono::milliseconds kBrowserWindowLookInterval{200};

std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher(
    std::chrono::milliseconds look_interval = kBrowserWindowLookInterval);

// Posts WM_CLOSE to every visible top-level window of that process that no other window
// owns (what its title bar's close button does); the number of windows asked.
int close_process_windows(unsigned long process_id);

}  // namespace dunmora::desktop::windows
