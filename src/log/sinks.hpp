// The program's log outputs: standard output, the running log file, and a line hook through
// which the web windows' console receives the same lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/file_output.hpp"
#include "log/log.hpp"
#include "util/expected.hpp"

namespace dunmora::log {

// The running log: "dunmora.log" in the local application data's logs folder.
inline constexpr const char* kLogFileName = "dunmora.log";
inline constexpr std::uint64_t kLogFileMaxBytes = 40000;

// A log file that never grows past its limit: a line that would take it beyond the limit
// starts the file anew (a single file is kept), then goes in whole. Thread-safe.
class RotatingLogFile {
public:
    // Creates the folder if needed and opens the file for appending.
    static util::Expected<std::unique_ptr<RotatingLogFile>> open(std::filesystem::path path,
                                                                 std::uint64_t max_bytes = kLogFileMaxBytes);

    // Writes the line and a line feed. A failure loses the line.
    void write_line(std::string_view line);
    const std::filesystem::path& path() const { return path_; }

private:
    RotatingLogFile(std::filesystem::path path, std::uint64_t max_bytes, desktop::OutputFile file, std::uint64_t size)
        : path_(std::move(path)), max_bytes_(max_bytes), file_(std::move(file)), size_(size) {}

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    std::mutex mutex_;
    std::optional<desktop::OutputFile> file_;
    std::uint64_t size_;
};

// Formatted lines plus a line feed to standard output.
std::size_t add_stdout_sink(Level max_level = kProgramLevel);

// Formatted lines to the log file at `path` (normally the running log's folder joined with
// kLogFileName).
util::Expected<std::size_t> add_file_sink(const std::filesystem::path& path,
                                          std::uint64_t max_bytes = kLogFileMaxBytes,
                                          Level max_level = kProgramLevel);

// Every formatted line (without line end) with its record: the hook for the web windows'
// console. The callback must not block on another thread that may be logging.
using LineSink = std::function<void(const Record& record, const std::string& line)>;
std::size_t add_line_sink(LineSink sink, Level max_level = kProgramLevel);

}  // namespace dunmora::log
