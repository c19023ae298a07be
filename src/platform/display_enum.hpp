// Turning the monitors the system reports into DisplayInfo records.
//
// The Windows build answers the queries with GetMonitorInfoW, GetDpiForMonitor and the
// screen's LOGPIXELSX; the rules for ids, frames and scale factors are here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace dunmora::platform {

// What the system says about one monitor.
struct MonitorFacts {
    std::array<char16_t, 32> device{};   // szDevice, NUL-terminated unless all 32 units are used
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // rcMonitor, physical pixels
    std::uint32_t flags = 0;             // bit 1: the primary monitor
};

class MonitorQuery {
public:
    virtual ~MonitorQuery() = default;
    // None when the monitor's information cannot be read.
    virtual std::optional<MonitorFacts> info(std::uintptr_t monitor) = 0;
    // The effective horizontal DPI; none when the query fails.
    virtual std::optional<std::uint32_t> monitor_dpi(std::uintptr_t monitor) = 0;
    // The screen's LOGPIXELSX; none when there is no screen device context.
    virtual std::optional<std::int32_t> screen_logpixels() = 0;
};

// Effective DPI / 96: the monitor's own DPI when known and not 0, else the screen's
// LOGPIXELSX (a value below 1 counts as 96), else 1.0.
double scale_from_dpi(std::optional<std::uint32_t> monitor_dpi, std::optional<std::int32_t> screen_logpixels);
double monitor_scale_factor(MonitorQuery& query, std::uintptr_t monitor);

// The device name up to the first NUL (all 32 units when there is none), UTF-8, with every
// unpaired surrogate replaced by U+FFFD.
std::string device_name(const std::array<char16_t, 32>& units);
std::string utf16_to_utf8_lossy(const char16_t* units, std::size_t count);

// One record: the device name or "mon-" and the handle in lowercase hexadecimal as its id,
// the whole monitor rectangle divided by the scale factor as its frame.
DisplayInfo display_from_monitor(std::uintptr_t monitor, const MonitorFacts& facts, double scale_factor);

// The body of the enumeration callback: appends at most one record; a monitor whose
// information cannot be read is left out.
void append_display(std::vector<DisplayInfo>& list, MonitorQuery& query, std::uintptr_t monitor);

}  // namespace dunmora::platform
