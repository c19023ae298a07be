/*
 * Sweeps two folders for files that carry a known name prefix and have not changed for a day. Both
 * folder functions resolve their folder, do nothing if that fails, and pass it with its own
 * prefixes to the shared sweep. The periodic job runs them one after the other on the maintenance
 * thread, so they never overlap within a job.
 */
#include "infra/temp_cleanup.hpp"

#include <fmt/format.h>

#include "desktop/removal.hpp"
#include "infra/file_age.hpp"
#include "infra/periodic_jobs.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"

namespace dunmora::infra {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTempCleanupTarget = "dunmora_lib::infra::temp_cleanup";

bool has_prefix(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    for (const auto prefix : prefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

std::uint32_t cleanup_stale_files(const fs::path& dir, std::initializer_list<std::string_view> prefixes) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    // One cutoff serves the whole pass; a file changed exactly 24 hours before it began is still
    // kept.
    const WallTime cutoff = cutoff_before(std::chrono::system_clock::now(), kTempStaleAge);
    std::uint32_t removed = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = dir / it->path().filename();
        std::error_code status_ec;
        // Status follows links, so a link to a regular file passes, while a folder or a link whose
        // target is gone is skipped.
        if (!fs::is_regular_file(fs::status(path, status_ec))) continue;
        const auto name = util::path_to_utf8_exact(path.filename());
        // A name that has no exact UTF-8 form is left alone, since its prefix could not be
        // compared reliably.
        if (!name || !has_prefix(*name, prefixes)) continue;
        const auto modified = modified_at(path);
        if (!modified || *modified >= cutoff) continue;
        // A failed removal is neither counted nor logged here, and the walk goes on with the next
        // file.
        if (!desktop::remove_file(path)) continue;
        ++removed;
        log::debug(kTempCleanupTarget, fmt::format("[TempCleanup] Removed stale file: {}", util::path_to_utf8_lossy(path)));
    }
    if (removed != 0)
        log::info(kTempCleanupTarget, fmt::format("[TempCleanup] Removed {} stale file(s) from {}", removed, util::path_to_utf8_lossy(dir)));
    return removed;
}

void clean_temp_dir(const desktop::Paths& paths) {
    if (auto dir = desktop::program_temp_dir(paths)) cleanup_stale_files(*dir, {"screenshot_", "export_"});
}

void clean_app_tmp(const desktop::Paths& paths) {
    if (auto dir = desktop::app_tmp_dir(paths)) cleanup_stale_files(*dir, {"export_"});
}

void spawn_temp_cleanup_thread(std::shared_ptr<const desktop::Paths> paths, std::chrono::milliseconds interval) {
    run_periodically(interval, [paths = std::move(paths)] {
        clean_temp_dir(*paths);
        clean_app_tmp(*paths);
    });
    log::info(kTempCleanupTarget, "[TempCleanup] Periodic cleanup thread started (interval: 24h)");
}

}  // namespace dunmora::infra
