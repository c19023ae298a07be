/*
 * Wraps the program path in double quotes; the two extra reserved bytes hold them.
 */
#include "desktop/autostart.hpp"

namespace dunmora::desktop {

std::string autostart_command(std::string_view exe_path) {
    std::string command;
    command.reserve(exe_path.size() + 2);
    command += '"';
    command += exe_path;
    command += '"';
    return command;
}

}  // namespace dunmora::desktop
