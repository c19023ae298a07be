// UTF-8 text to file-system paths and back (the native form is UTF-16 on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dunmora::util {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace dunmora::util
