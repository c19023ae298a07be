// The Windows side of the settings window: finds Edge, starts it, finds its window.
#pragma once

#include <memory>

#include "bridge/browser_window.hpp"

namespace dunmora::desktop::windows {

std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher();

}  // namespace dunmora::desktop::windows
