// Launch at login: the system starts the program when the user logs in.
#pragma once

#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual util::Status enable() = 0;
    // Succeeds also when launch at login was not on.
    virtual util::Status disable() = 0;
    virtual util::Expected<bool> is_enabled() = 0;
};

// The command the system runs at login: the program's path in double quotes, so that
// folders with spaces start the right file.
std::string autostart_command(std::string_view exe_path);

}  // namespace dunmora::desktop
