// The temp clean-up: stale "screenshot_" and "export_" files in the program's temp folder,
// stale "export_" files in the application data folder's "tmp"; a file is stale 24 hours
// after its last change. Runs at start-up and then once a day on the maintenance thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "desktop/paths.hpp"

namespace dunmora::infra {

inline constexpr std::chrono::seconds kTempStaleAge{86400};
inline constexpr std::chrono::seconds kTempCleanupInterval{86400};

// Deletes the stale regular files (following links; a link is removed, not its target) of
// `dir` whose names begin with one of `prefixes` (case-sensitive). A folder that cannot be
// listed ends the pass silently. Returns the number removed.
std::uint32_t cleanup_stale_files(const std::filesystem::path& dir, std::initializer_list<std::string_view> prefixes);

// The program's temp folder, prefixes "screenshot_" and "export_".
void clean_temp_dir(const desktop::Paths& paths);
// The application "tmp" folder, prefix "export_"; nothing when the application data folder
// cannot be resolved.
void clean_app_tmp(const desktop::Paths& paths);

// Has the maintenance thread (run_periodically) run clean_temp_dir and clean_app_tmp every
// `interval`, the first time one interval from now.
void spawn_temp_cleanup_thread(std::shared_ptr<const desktop::Paths> paths,
                               std::chrono::milliseconds interval = kTempCleanupInterval);

}  // namespace dunmora::infra
