/*
 * Scans the system temp folder once and removes entries whose names mark them as updater
 * leftovers. The overload taking the paths supplies the folder and today's local date as text; the
 * other walks the folder and asks is_updater_leftover about each name. Failures are logged as
 * warnings and not returned, so callers cannot tell whether anything was removed.
 */
#include "infra/updater_clean.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "desktop/removal.hpp"
#include "log/log.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace dunmora::infra {
namespace {

namespace fs = std::filesystem;
constexpr const char* kUpdaterCleanTarget = "dunmora_lib::infra::updater_clean";

}  // namespace

// The name must start with "dunmora" and hold "updater" anywhere after it. Since `today` is
// searched for as plain text, an entry dated today stays until a run on a later day, and an empty
// `today` would match every name and so spare everything.
bool is_updater_leftover(std::string_view name, std::string_view today) {
    return name.size() >= 7 && name.starts_with("dunmora") && name.find("updater") != std::string_view::npos &&
           name.find(today) == std::string_view::npos;
}

void clean_updater_temp(const fs::path& temp_dir, std::string_view today) {
    std::error_code ec;
    fs::directory_iterator it(temp_dir, ec);
    if (ec) {
        log::warn(kUpdaterCleanTarget, fmt::format("updater clean: failed to read temp dir {}: {}", util::path_to_utf8_lossy(temp_dir),
                                       util::os_error_text(ec)));
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = util::path_to_utf8_lossy(it->path().filename());
        if (!is_updater_leftover(name, today)) continue;
        // The path is built from the native file name, because the lossy text above may differ
        // from the real name and serves only for matching and logging.
        const fs::path path = temp_dir / it->path().filename();
        const auto removed = desktop::remove_tree(path);
        if (removed) {
            log::info(kUpdaterCleanTarget, fmt::format("updater clean: removed {}", util::path_to_utf8_lossy(path)));
        } else {
            // One entry that cannot be removed does not stop the others from being tried.
            log::warn(kUpdaterCleanTarget, fmt::format("updater clean: failed to remove {}: {}", util::path_to_utf8_lossy(path),
                                           removed.error()));
        }
    }
}

void clean_updater_temp(const desktop::Paths& paths) {
    auto temp = paths.temp_dir();
    if (!temp) {
        log::warn(kUpdaterCleanTarget, fmt::format("updater clean: failed to read temp dir {}: {}", "<unknown>", temp.error()));
        return;
    }
    clean_updater_temp(*temp, util::format_local(std::chrono::system_clock::now(), "%Y%m%d"));
}

}  // namespace dunmora::infra
