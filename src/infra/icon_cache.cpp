/*
 * Answers requests for application icons with PNG data URLs, using a folder of PNG files as a
 * cache in front of the icon provider. get_app_icons_task reads the cache once per name, has all
 * misses extracted in one call, stores what was found and builds the reply. The cache is optional
 * throughout: without a data folder, or when a write fails, the icons are still answered.
 */
#include "infra/icon_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "desktop/files.hpp"
#include "log/log.hpp"
#include "platform/png.hpp"
#include "util/base64.hpp"
#include "util/siphash.hpp"

namespace dunmora::infra {
namespace {

constexpr std::string_view kIconCacheTarget = "dunmora_lib::infra::icon_cache";

// Writers of this process take turns, so two tasks never share a temporary file.
std::mutex& write_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string icon_cache_file_name(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    // This byte goes into the hash: without it the file names would change and existing cache
    // files would no longer be found.
    key.push_back('\xFF');
    return fmt::format("{:016x}.png", util::siphash13(0, 0, key));
}

std::filesystem::path icon_cache_path(const std::filesystem::path& base, std::string_view name) {
    return base / kIconCacheFolderName / icon_cache_file_name(name);
}

std::optional<std::string> read_cached_icon(const std::filesystem::path& base, std::string_view name) {
    auto bytes = desktop::read_file(icon_cache_path(base, name), kIconCacheMaxBytes);
    // An incomplete PNG counts as a miss, so the icon is extracted again and the file replaced
    // once that succeeds.
    if (!bytes || !platform::is_complete_png(*bytes)) return std::nullopt;
    return std::move(bytes).value();
}

// Returns nothing on failure, since the caller already has the icon; a failed write only means
// another extraction later.
void write_cached_icon(const std::filesystem::path& base, std::string_view name, std::string_view png) {
    std::error_code ec;
    std::filesystem::create_directories(base / kIconCacheFolderName, ec);
    if (ec) return;
    std::lock_guard lock(write_mutex());
    if (auto written = desktop::write_file_atomically(icon_cache_path(base, name), png); !written)
        log::debug(kIconCacheTarget, fmt::format("[IconCache] write failed for {}: {}", name, written.error()));
}

std::vector<std::string> uncached_icon_names(const std::vector<std::string>& names,
                                             const std::optional<std::filesystem::path>& base) {
    // Without a folder nothing can be cached, so all names are returned.
    if (!base) return names;
    std::vector<std::string> out;
    for (const auto& name : names)
        if (!read_cached_icon(*base, name)) out.push_back(name);
    return out;
}

std::string png_data_url(std::string_view png) { return kPngDataUrlPrefix + util::base64_encode(png); }

std::map<std::string, std::optional<std::string>> get_app_icons_task(const desktop::Paths& paths,
                                                                      const std::vector<std::string>& names,
                                                                      platform::AppIconProvider& icons) {
    std::optional<std::filesystem::path> base;
    // On failure base stays empty, and the cache is then neither read nor written.
    if (auto dir = desktop::app_data_dir(paths)) base = std::move(dir).value();

    // One read per name: the hits answer below, the rest are extracted.
    std::map<std::string, std::string> cached;
    std::vector<std::string> misses;
    for (const auto& name : names) {
        // Skips repeated names, so each is read and extracted once. Names are compared exactly
        // here: two spellings that differ in case are handled separately, though they share a
        // cache file.
        if (cached.contains(name) || std::find(misses.begin(), misses.end(), name) != misses.end()) continue;
        std::optional<std::string> png = base ? read_cached_icon(*base, name) : std::nullopt;
        if (png)
            cached.emplace(name, std::move(*png));
        else
            misses.push_back(name);
    }
    // Skips the provider when every name was a hit.
    const platform::IconMap extracted = misses.empty() ? platform::IconMap{} : icons.extract_app_icons(misses);

    std::map<std::string, std::optional<std::string>> reply;
    for (const auto& name : names) {
        if (reply.contains(name)) continue;
        if (auto hit = cached.find(name); hit != cached.end()) {
            // The provider did not extract this icon itself, so it is handed the bytes from the
            // cache.
            icons.remember_icon(name, hit->second);
            reply.emplace(name, png_data_url(hit->second));
            continue;
        }
        auto found = extracted.find(name);
        if (found != extracted.end() && found->second) {
            if (base) write_cached_icon(*base, name, *found->second);
            reply.emplace(name, png_data_url(*found->second));
        } else {
            // A name without an icon still gets an entry, with no value. Nothing is written to the
            // cache for it, so the next request tries the extraction again.
            reply.emplace(name, std::nullopt);
        }
    }
    return reply;
}

}  // namespace dunmora::infra
