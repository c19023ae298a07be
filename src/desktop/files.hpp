// Whole-file reads and crash-safe whole-file writes, with the operating system's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

// The file's bytes, unchanged (binary mode).
util::Expected<std::string> read_file(const std::filesystem::path& path);

// The same for a file that may come from outside: a file longer than `max_bytes` is refused
// with file_too_large_text(max_bytes), and no more than max_bytes + 1 bytes are ever read.
util::Expected<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);
inline std::string file_too_large_text(std::uint64_t max_bytes) {
    return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

// Writes bytes to a temporary file beside `target`, flushes it to disk and renames it over
// `target`: a crash or a failed write leaves the earlier file whole. The folder must exist.
util::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same, with a last word: once the bytes are on disk, right before the rename,
// `may_replace` is asked; when it answers false the temporary file is removed and `target` is
// left as it was. True when `target` was replaced.
util::Expected<bool> write_file_atomically_if(const std::filesystem::path& target, std::string_view bytes,
                                              const std::function<bool()>& may_replace);

// The temporary file that write_file_atomically(_if) of this process writes beside `target`
// and then renames over it.
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target);

// Copies `from` to `to`, replacing a file already at `to`.
util::Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace dunmora::desktop
