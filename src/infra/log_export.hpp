// The log export: packs the log files into a new ZIP archive "logs_%Y%m%d_%H%M%S.zip" in the
// program's logs folder and answers its path. The archive holds the "*.log" files of that
// folder ("panic.log") and those of the running log's folder ("dunmora.log"), one entry each,
// in byte order of their names, Deflate-compressed and dated with the export's UTC time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/paths.hpp"
#include "infra/file_age.hpp"
#include "util/expected.hpp"

namespace dunmora::infra {

// A regular file (following links) whose extension is exactly "log".
bool is_exported_log_file(const std::filesystem::directory_entry& entry);

// The archive "logs_" + local "%Y%m%d_%H%M%S" of `now` + ".zip" in `logs_dir`, holding the
// log files of `logs_dir` and of `running_log_dir` (when given, listable, and another folder).
// A running log whose name is already taken by a file of `logs_dir` is named "running-" and
// its name. Errors: "log dir does not exist: {}", "failed to create zip: {}", "failed to read
// log dir: {}", "failed to read {}: {}", "zip start_file failed: {}", "zip write failed: {}",
// "zip finish failed: {}". An archive already created stays as far as it was written.
util::Expected<std::filesystem::path> export_logs_archive(const std::filesystem::path& logs_dir,
                                                          const std::optional<std::filesystem::path>& running_log_dir,
                                                          WallTime now);

// The same for the program's folders (logs_dir and app_log_dir) and the current time.
util::Expected<std::filesystem::path> export_logs_archive(const desktop::Paths& paths);

// The archive's path as text, or the error text unchanged.
util::Expected<std::string> export_logs(const desktop::Paths& paths);

}  // namespace dunmora::infra
