/*
 * Turns each log record into one line of text with format_log_line and passes it to an output
 * registered through add_sink. The standard output and line callbacks deliver it directly, while
 * the file callback goes through a RotatingLogFile, whose mutex guards the open file and a running
 * count of its bytes.
 */
#include "log/sinks.hpp"

#include <cstdio>
#include <system_error>

namespace dunmora::log {

util::Expected<std::unique_ptr<RotatingLogFile>> RotatingLogFile::open(std::filesystem::path path,
                                                                       std::uint64_t max_bytes) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return util::fail(ec.message());
    auto file = desktop::OutputFile::open_append(path);
    if (!file) return file.take_error();
    auto size = file->size();
    if (!size) return size.take_error();
    // Counting starts from what the file already holds, so a file left full by an earlier run
    // starts anew at the first line.
    const std::uint64_t current = *size;
    return std::unique_ptr<RotatingLogFile>(
        new RotatingLogFile(std::move(path), max_bytes, std::move(file).value(), current));
}

void RotatingLogFile::write_line(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes += '\n';
    std::lock_guard lock(mutex_);
    // At 39990 bytes with a limit of 40000, a line of 20 bytes starts the file anew. An empty file
    // takes even a line longer than the limit.
    if (size_ > 0 && size_ + bytes.size() > max_bytes_) {
        // If creating fails, file_ stays empty and size_ keeps its value, so later lines try
        // again.
        file_.reset();
        auto fresh = desktop::OutputFile::create(path_);
        if (!fresh) return;
        file_.emplace(std::move(fresh).value());
        size_ = 0;
    }
    if (!file_) {
        auto reopened = desktop::OutputFile::open_append(path_);
        if (!reopened) return;
        file_.emplace(std::move(reopened).value());
    }
    if (file_->write_all(bytes)) size_ += bytes.size();
}

std::size_t add_stdout_sink(Level max_level) {
    return add_sink(
        [](const Record& record) {
            std::string line = format_log_line(record);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        },
        max_level);
}

util::Expected<std::size_t> add_file_sink(const std::filesystem::path& path, std::uint64_t max_bytes,
                                          Level max_level) {
    auto opened = RotatingLogFile::open(path, max_bytes);
    if (!opened) return opened.take_error();
    // The callback's capture becomes the owner that keeps the file open.
    std::shared_ptr<RotatingLogFile> file = std::move(opened).value();
    return add_sink([file](const Record& record) { file->write_line(format_log_line(record)); }, max_level);
}

std::size_t add_line_sink(LineSink sink, Level max_level) {
    return add_sink([sink = std::move(sink)](const Record& record) { sink(record, format_log_line(record)); },
                    max_level);
}

}  // namespace dunmora::log
