// The log retention: files with the extension "log" in the program's logs folder are deleted
// 30 minutes after their last change, except the fault log "panic.log", which stays until
// the user has had the chance to export it. Runs at start-up and every 10 minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/paths.hpp"

namespace dunmora::infra {

inline constexpr std::chrono::seconds kLogStaleAge{1800};
inline constexpr std::chrono::seconds kLogRetentionInterval{600};

// Deletes the stale "*.log" files of `dir` (extension exactly "log"), sparing "panic.log"
// and never touching a folder. Returns the number removed; 0 when `dir` cannot be listed.
std::uint32_t clean_old_logs(const std::filesystem::path& dir);

// One pass over the logs folder of the application data folder. When that folder cannot be
// resolved the pass is skipped (nothing): the fallback "./logs" of logs_dir lies in whatever
// folder the program was started in and is not the program's to sweep.
std::optional<std::uint32_t> log_retention_pass(const desktop::Paths& paths);

// Has the maintenance thread (run_periodically) run log_retention_pass every `interval`, the
// first time one interval from now.
void spawn_log_retention_thread(std::shared_ptr<const desktop::Paths> paths,
                                std::chrono::milliseconds interval = kLogRetentionInterval);

}  // namespace dunmora::infra
