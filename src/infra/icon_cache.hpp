// Icons of programs by process name for the settings window: from the disk cache
// "icon_cache" in the application data folder when it holds them, otherwise extracted from
// running programs and stored there, answered as data addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/paths.hpp"
#include "platform/icon_memory.hpp"

namespace dunmora::infra {

inline constexpr const char* kIconCacheFolderName = "icon_cache";
inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";

// 16 lowercase hexadecimal digits of SipHash-1-3 (both keys 0) over the name with its ASCII
// letters lowered and one byte 0xFF appended, then ".png".
std::string icon_cache_file_name(std::string_view name);
std::filesystem::path icon_cache_path(const std::filesystem::path& base, std::string_view name);

// A cache file above this size is not read (program icons are a few kilobytes).
inline constexpr std::uint64_t kIconCacheMaxBytes = 4 * 1024 * 1024;

// The cached PNG when the file can be read and holds a complete PNG file; a missing,
// unreadable, oversized, truncated or corrupt file gives none.
std::optional<std::string> read_cached_icon(const std::filesystem::path& base, std::string_view name);

// Stores the PNG atomically (a temporary file renamed into place), creating the folder. A
// folder that cannot be created is silently skipped; a failed write is logged at debug level.
void write_cached_icon(const std::filesystem::path& base, std::string_view name, std::string_view png);

// The names without a usable cache file, in request order; all of them without a base.
std::vector<std::string> uncached_icon_names(const std::vector<std::string>& names,
                                             const std::optional<std::filesystem::path>& base);

// "data:image/png;base64," and the bytes in standard padded Base64.
std::string png_data_url(std::string_view png);

// The reply of `get_app_icons`: every requested name (case kept) -> its data address, or
// none when no icon is known. Without an application data folder nothing touches the disk.
std::map<std::string, std::optional<std::string>> get_app_icons_task(const desktop::Paths& paths,
                                                                      const std::vector<std::string>& names,
                                                                      platform::AppIconProvider& icons);

}  // namespace dunmora::infra
