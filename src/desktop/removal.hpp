// Removing files and folders without ever following a link: a symbolic link or a junction is
// removed itself, and what it points to is left alone.
#pragma once

#include <filesystem>

#include "util/expected.hpp"

namespace dunmora::desktop {

// What a removal does with one entry, by what the system says it is. A reparse point (a
// symbolic link, a junction, a mount point) is removed itself and never entered: to a folder
// it is removed as an empty folder would be, which leaves its target alone.
enum class RemovalStep {
    RemoveFile,          // a file, or a link to a file
    RemoveFolderLink,    // a link or junction to a folder
    EnterFolder,         // a real folder: its entries first, then the folder
};
constexpr RemovalStep removal_step(bool is_folder, bool is_reparse_point) {
    if (!is_folder) return RemovalStep::RemoveFile;
    return is_reparse_point ? RemovalStep::RemoveFolderLink : RemovalStep::EnterFolder;
}

// Removes a file or a link (the link, not its target). A folder is not removed.
util::Status remove_file(const std::filesystem::path& path);

// Removes what is at `path`: a file; a link or junction (the link itself); or a folder with
// everything inside it, where links met on the way are removed as links. Stops at the first
// failure and reports it.
util::Status remove_tree(const std::filesystem::path& path);

}  // namespace dunmora::desktop
