// Ages of files for the maintenance jobs: a file is stale when its last change lies strictly
// before the cut-off, now minus the job's age.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace dunmora::infra {

using WallTime = std::chrono::system_clock::time_point;

// `now` minus `age`; the Unix epoch when that cannot be represented.
inline WallTime cutoff_before(WallTime now, std::chrono::seconds age) {
    const auto since_epoch = now.time_since_epoch();
    using Duration = WallTime::duration;
    if (since_epoch < Duration::min() + std::chrono::duration_cast<Duration>(age)) return WallTime{};
    return now - std::chrono::duration_cast<Duration>(age);
}

// The file's last-modification time as the file system reports it (following links).
inline std::optional<WallTime> modified_at(const std::filesystem::path& path) {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<WallTime::duration>(std::chrono::file_clock::to_sys(stamp));
}

}  // namespace dunmora::infra
