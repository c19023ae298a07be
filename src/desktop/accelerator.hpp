// Global-shortcut text such as "Control+Alt+Super+H": modifier names and one key joined by
// "+". Parsed into the system's modifier flags and virtual-key code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

// The same bit values as the system's hotkey modifier flags.
enum Modifier : std::uint32_t {
    kAlt = 0x1,
    kControl = 0x2,
    kShift = 0x4,
    kSuper = 0x8,
};

struct Accelerator {
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0;  // virtual-key code
    bool operator==(const Accelerator&) const = default;
};

// Names compare without ASCII case; blanks around a part are allowed. Errors name the part.
util::Expected<Accelerator> parse_accelerator(std::string_view text);

}  // namespace dunmora::desktop
