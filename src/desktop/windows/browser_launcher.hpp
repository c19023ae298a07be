// The Windows side of the browser app windows: finds Edge, starts it, finds and closes its
// window.
#pragma once

#include <memory>

#include "bridge/browser_window.hpp"

namespace dunmora::desktop::windows {

std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher();

// Posts WM_CLOSE to every visible top-level window of that process that no other window
// owns (what its title bar's close button does); the number of windows asked.
int close_process_windows(unsigned long process_id);

}  // namespace dunmora::desktop::windows
