// UTF-8 checks and conversions for names that come from the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/text.hpp"  // is_valid_utf8

namespace dunmora::util {

// Appends one code point's UTF-8 bytes.
void append_code_point(std::string& out, char32_t c);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that does not cut a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// A path's text in UTF-8 when it converts without loss; nothing otherwise
// (bytes that are not UTF-8, or UTF-16 with unpaired surrogates on Windows).
std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path);

// A path's text in UTF-8 with anything that does not convert replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

}  // namespace dunmora::util
