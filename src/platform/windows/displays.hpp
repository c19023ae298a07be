// The monitors of the desktop as DisplayInfo records, and the process's DPI awareness.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display.hpp"

namespace dunmora::platform::windows {

// Declares the process per-monitor DPI aware (version 2 where the system has it), so that
// window and monitor coordinates are physical pixels and not virtualised. Runs once; later
// calls, and a declaration already made by the program's manifest, change nothing.
void declare_dpi_awareness() noexcept;

// Every monitor of the virtual desktop, in the order the system reports them.
std::vector<DisplayInfo> enumerate_displays();

// Effective DPI / 96 of a monitor (an HMONITOR's value), with the screen's DPI and then 1.0
// as fallbacks.
double monitor_scale_factor(std::uintptr_t monitor);

}  // namespace dunmora::platform::windows
