/*
 * Gathers log files from one or two folders into a single list, sorts it by entry name and streams
 * each file through a ZipWriter into an archive opened in the logs folder. The overloads are
 * layers: the text form calls the one taking the program's paths, which calls the one doing the
 * work with explicit folders and time. The archive is created before the folders are listed, and
 * its ".zip" extension keeps it out of its own contents. From then on the first failure ends the
 * export, except that an unlistable running log folder is passed over.
 */
#include "infra/log_export.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "desktop/file_output.hpp"
#include "desktop/files.hpp"
#include "infra/zip_writer.hpp"
#include "log/log.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace dunmora::infra {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLogExportTarget = "dunmora_lib::infra::log_export";

// The name is held apart from the path because a running log can be renamed inside the archive
// while it is still read from its real place.
struct Source {
    std::string name;  // the entry's name
    fs::path path;
};

// Fails only when the folder cannot be opened. An error while stepping through it ends the walk,
// and the files found so far are the answer.
util::Expected<std::vector<Source>> list_log_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return util::fail(util::os_error_text(ec));
    std::vector<Source> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (!is_exported_log_file(*it)) continue;
        const fs::path path = dir / it->path().filename();
        found.push_back(Source{util::path_to_utf8_lossy(path.filename()), path});
    }
    return found;
}

// Compares the folders themselves rather than their spelling, so a path through a link equals the
// direct one. An error, such as a missing folder, counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace

bool is_exported_log_file(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return false;
    // The match is case-sensitive: "a.LOG" is left out, and so is a file named just ".log", whose
    // extension is empty.
    const auto extension = util::path_to_utf8_exact(entry.path().extension());
    return extension && *extension == ".log";
}

util::Expected<fs::path> export_logs_archive(const fs::path& logs_dir, const std::optional<fs::path>& running_log_dir,
                                             WallTime now) {
    std::error_code ec;
    if (!fs::exists(fs::status(logs_dir, ec)))
        return util::fail(fmt::format("log dir does not exist: {}", util::path_to_utf8_lossy(logs_dir)));

    const fs::path archive = logs_dir / ("logs_" + util::format_local(now, "%Y%m%d_%H%M%S") + ".zip");
    auto file = desktop::OutputFile::create(archive);
    if (!file) return util::fail(fmt::format("failed to create zip: {}", file.error()));
    // The writer's output function refers to `file`, so `file` must outlive `zip`; the order of
    // declaration ensures it.
    ZipWriter zip([&file](std::string_view bytes) { return file->write_all(bytes); },
                  to_dos_time(util::to_utc_civil(now)));

    auto sources = list_log_files(logs_dir);
    if (!sources) return util::fail(fmt::format("failed to read log dir: {}", sources.error()));
    // The running log lies in a folder of its own; without it an export would miss what the
    // program wrote before the problem being reported.
    if (running_log_dir && !same_folder(*running_log_dir, logs_dir)) {
        if (auto running = list_log_files(*running_log_dir)) {
            std::set<std::string> taken;
            for (const auto& s : *sources) taken.insert(s.name);
            for (auto& s : *running) {
                // With "dunmora.log" in both folders the second becomes "running-dunmora.log". If
                // that name is taken too, the insert below fails and the file is left out, so
                // entry names stay unique.
                if (taken.contains(s.name)) s.name = "running-" + s.name;
                if (taken.insert(s.name).second) sources->push_back(std::move(s));
            }
        }
    }
    std::sort(sources->begin(), sources->end(), [](const Source& a, const Source& b) { return a.name < b.name; });

    for (const auto& source : *sources) {
        // The whole file is read before its entry is started, so a failed read never leaves a
        // half-filled entry open.
        auto content = desktop::read_file(source.path);
        if (!content)
            return util::fail(fmt::format("failed to read {}: {}", util::path_to_utf8_lossy(source.path), content.error()));
        if (auto started = zip.start_file(source.name); !started)
            return util::fail(fmt::format("zip start_file failed: {}", started.error()));
        if (auto written = zip.write(*content); !written)
            return util::fail(fmt::format("zip write failed: {}", written.error()));
    }
    // The order matters: finish() still writes the last entry and the central directory through
    // `file`, so closing must come after it.
    if (auto finished = zip.finish(); !finished) return util::fail(fmt::format("zip finish failed: {}", finished.error()));
    if (auto closed = file->close(); !closed) return util::fail(fmt::format("zip finish failed: {}", closed.error()));

    log::info(kLogExportTarget, fmt::format("[LogExport] exported logs to {}", util::path_to_utf8_lossy(archive)));
    return archive;
}

util::Expected<fs::path> export_logs_archive(const desktop::Paths& paths) {
    auto running = desktop::app_log_dir(paths);
    return export_logs_archive(desktop::logs_dir(paths), running ? std::optional<fs::path>(*running) : std::nullopt,
                               std::chrono::system_clock::now());
}

util::Expected<std::string> export_logs(const desktop::Paths& paths) {
    auto archive = export_logs_archive(paths);
    if (!archive) return archive.take_error();
    return util::path_to_utf8_lossy(*archive);
}

}  // namespace dunmora::infra
