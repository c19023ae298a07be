/*
 * Walks the logs folder once per pass and deletes log files whose last change lies before a
 * cutoff, counting the deletions. The periodic job calls the pass, which first makes sure the
 * application data folder is known and then hands the logs folder to the sweep. Nothing is
 * remembered between passes, so a file that could not be removed is simply met again by the next
 * one.
 */
#include "infra/log_retention.hpp"

#include <fmt/format.h>

#include "desktop/removal.hpp"
#include "infra/file_age.hpp"
#include "infra/periodic_jobs.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "util/utf8.hpp"

namespace dunmora::infra {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLogRetentionTarget = "dunmora_lib::infra::log_retention";

bool has_log_extension(const fs::path& path) {
    const fs::path extension = path.extension();
    if (extension.empty()) return false;
    const auto text = util::path_to_utf8_exact(extension);
    return text && *text == ".log";
}

}  // namespace

std::uint32_t clean_old_logs(const fs::path& dir) {
    // Taken once, so one pass measures every file against the same moment. In a pass at 12:00 a
    // file changed at 11:29 goes, while one changed at exactly 11:30 stays.
    const WallTime cutoff = cutoff_before(std::chrono::system_clock::now(), kLogStaleAge);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::uint32_t removed = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = dir / it->path().filename();
        if (!has_log_extension(path)) continue;
        if (path.filename() == log::kPanicLogName) continue;
        std::error_code status_ec;
        // The link itself is examined, not its target, so a link to a folder is not taken for a
        // folder here.
        if (fs::is_directory(fs::symlink_status(path, status_ec))) continue;
        const auto modified = modified_at(path);
        if (!modified || *modified >= cutoff) continue;
        if (!desktop::remove_file(path)) continue;
        ++removed;
        log::info(kLogRetentionTarget, fmt::format("[LogRetention] Removed stale log: {}", util::path_to_utf8_lossy(path)));
    }
    if (removed != 0)
        log::info(kLogRetentionTarget, fmt::format("[LogRetention] Removed {} stale log(s) from {}", removed, util::path_to_utf8_lossy(dir)));
    return removed;
}

std::optional<std::uint32_t> log_retention_pass(const desktop::Paths& paths) {
    if (!desktop::app_data_dir(paths)) return std::nullopt;
    return clean_old_logs(desktop::logs_dir(paths));
}

void spawn_log_retention_thread(std::shared_ptr<const desktop::Paths> paths, std::chrono::milliseconds interval) {
    // The job shares ownership of the paths, which therefore live as long as the job does.
    run_periodically(interval, [paths = std::move(paths)] { (void)log_retention_pass(*paths); });
}

}  // namespace dunmora::infra
