// The updater clean-up: removes what earlier updates left in the system temp folder (entries
// named "dunmora...updater...") except those carrying today's date. Runs at start-up only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/paths.hpp"

namespace dunmora::infra {

// Whether an entry of the temp folder is an updater leftover: at least 7 bytes, begins with
// "dunmora", contains "updater", does not contain `today` ("%Y%m%d"); case-sensitive.
bool is_updater_leftover(std::string_view name, std::string_view today);

// Removes the leftovers in `temp_dir`: a folder with everything in it, a file, or a link or
// junction (the link itself, never what it points to).
void clean_updater_temp(const std::filesystem::path& temp_dir, std::string_view today);

// The same for the system temp folder and today's local date.
void clean_updater_temp(const desktop::Paths& paths);

}  // namespace dunmora::infra
