// Removing files and folders without ever following a link: a symbolic link or a junction is
// removed itself, and what it points to is left alone.
#pragma once

#include <filesystem>

#include "util/expected.hpp"

namespace dunmora::desktop {

// Removes a file or a link (the link, not its target). A folder is not removed.
util::Status remove_file(const std::filesystem::path& path);

// Removes what is at `path`: a file; a link or junction (the link itself); or a folder with
// everything inside it, where links met on the way are removed as links. Stops at the first
// failure and reports it.
util::Status remove_tree(const std::filesystem::path& path);

}  // namespace dunmora::desktop
