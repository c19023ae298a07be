// The monitors as display enumeration reports them.
#pragma once

#include <optional>
#include <string>

namespace dunmora::platform {

// A monitor rectangle in logical pixels; x and y may be negative.
struct DisplayFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DisplayFrame&) const = default;
};

struct DisplayInfo {
    std::string id;              // the monitor's device name, or "mon-" and the handle in hex
    DisplayFrame frame;
    bool is_primary = false;
    double scale_factor = 1.0;   // effective DPI / 96
    std::optional<std::string> name;  // enumeration leaves it none
    bool operator==(const DisplayInfo&) const = default;
};

}  // namespace dunmora::platform
