// Whole-file reads and crash-safe whole-file writes, with the operating system's error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

// The file's bytes, unchanged (binary mode).
util::Expected<std::string> read_file(const std::filesystem::path& path);

// Writes bytes to a temporary file beside `target`, flushes it to disk and renames it over
// `target`: a crash or a failed write leaves the earlier file whole. The folder must exist.
util::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Copies `from` to `to`, replacing a file already at `to`.
util::Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace dunmora::desktop
