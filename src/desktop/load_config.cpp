/*
 * Reads the configuration at start-up and gives the defaults when it can't. load_config first
 * clears leftover temporary files, then opens the store, takes the config value and checks it step
 * by step: load error, conversion, schema version. A failed check goes through fall_back, which
 * logs the reason and copies the store file before it lets the store replace that file.
 */
#include "desktop/load_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "desktop/files.hpp"
#include "desktop/removal.hpp"
#include "log/log.hpp"
#include "util/path.hpp"
#include "util/utf8.hpp"

namespace dunmora::desktop {
namespace {

constexpr const char* kLoadConfigTarget = "dunmora_lib";

// True when the backup was made.
bool make_backup(desktop::StoreService& stores) {
    auto path = stores.resolve(kStoreFile);
    if (!path) return false;
    auto backup = *path;
    // Appends to the whole name, giving "store.json.bak"; replace_extension would give
    // "store.bak".
    backup += ".bak";
    if (auto copied = desktop::copy_file_replacing(*path, backup); !copied) {
        log::warn(kLoadConfigTarget, fmt::format("failed to back up store.json before default fallback: {}", copied.error()));
        return false;
    }
    log::warn(kLoadConfigTarget, fmt::format("store.json backed up to {}", util::path_to_utf8(backup)));
    return true;
}

// If the copy fails, accept_replacement is not called, but the caller still gets the defaults.
config::AppConfig fall_back(desktop::StoreService& stores, desktop::Store& store, std::string message) {
    log::warn(kLoadConfigTarget, std::move(message));
    // Once the unreadable file has a copy, later saves may replace it.
    if (make_backup(stores)) store.accept_replacement();
    return config::default_config();
}

}  // namespace

// Works as far as it can: a folder that can't be listed ends it quietly, and a file that can't be
// removed is logged and passed over, so start-up goes on.
void remove_interrupted_saves(desktop::StoreService& stores) {
    auto path = stores.resolve(kStoreFile);
    if (!path) return;
    const std::string prefix = std::string(kStoreFile) + ".tmp-";
    std::error_code ec;
    std::filesystem::directory_iterator it(path->parent_path(), ec);
    if (ec) return;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto name = util::path_to_utf8_exact(it->path().filename());
        // The prefix alone is not enough, since a digit must follow: "store.json.tmp-4312" goes on
        // to the next checks, while "store.json.tmp-" and "store.json.tmp-12a" stay.
        if (!name || !name->starts_with(prefix) || name->size() == prefix.size()) continue;
        if (!std::all_of(name->begin() + static_cast<std::ptrdiff_t>(prefix.size()), name->end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so a link or folder with a matching name is kept.
        // A failed query does not report a regular file either, so that entry is kept too.
        if (!std::filesystem::is_regular_file(it->symlink_status(type_ec))) continue;
        if (auto removed = desktop::remove_file(it->path()); !removed)
            log::warn(kLoadConfigTarget, fmt::format("leftover of an interrupted save not removed: {}: {}",
                                                     util::path_to_utf8(it->path()), removed.error()));
        else
            log::info(kLoadConfigTarget, fmt::format("removed the leftover of an interrupted save: {}",
                                                     util::path_to_utf8(it->path())));
    }
}

config::AppConfig load_config(desktop::StoreService& stores) {
    remove_interrupted_saves(stores);
    auto store = stores.open(kStoreFile);
    if (!store) return config::default_config();
    // An opened store can still carry a load error; checking it first gets the file backed up
    // before any value is taken from it.
    if (auto error = (*store)->load_error())
        return fall_back(stores, **store, fmt::format("config parse failed: {} \u2014 falling back to defaults", *error));
    auto value = (*store)->get(kConfigKey);
    // A store without the key is not treated as damaged: no warning and no backup.
    if (!value) return config::default_config();
    auto read = config::config_from_value(std::move(*value));
    if (!read)
        return fall_back(stores, **store,
                         fmt::format("config parse failed: {} \u2014 falling back to defaults", read.error()));
    // Older and newer versions alike are refused; nothing is migrated here.
    if (read->version != config::kSchemaVersion)
        return fall_back(stores, **store,
                         fmt::format("config schema version mismatch: file v{}, expected v{} \u2014 falling back "
                                     "to defaults",
                                     read->version, config::kSchemaVersion));
    return std::move(read).value();
}

void backup_store_file(desktop::StoreService& stores) { make_backup(stores); }

}  // namespace dunmora::desktop
