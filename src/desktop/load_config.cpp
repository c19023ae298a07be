#include "desktop/load_config.hpp"

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "desktop/files.hpp"
#include "log/log.hpp"
#include "util/path.hpp"

namespace dunmora::desktop {
namespace {

constexpr const char* kLoadConfigTarget = "dunmora_lib";

// True when the backup was made.
bool make_backup(desktop::StoreService& stores) {
    auto path = stores.resolve(kStoreFile);
    if (!path) return false;
    auto backup = *path;
    backup += ".bak";
    if (auto copied = desktop::copy_file_replacing(*path, backup); !copied) {
        log::warn(kLoadConfigTarget, fmt::format("failed to back up store.json before default fallback: {}", copied.error()));
        return false;
    }
    log::warn(kLoadConfigTarget, fmt::format("store.json backed up to {}", util::path_to_utf8(backup)));
    return true;
}

config::AppConfig fall_back(desktop::StoreService& stores, desktop::Store& store, std::string message) {
    log::warn(kLoadConfigTarget, std::move(message));
    // Once the unreadable file has a copy, later saves may replace it.
    if (make_backup(stores)) store.accept_replacement();
    return config::default_config();
}

}  // namespace

config::AppConfig load_config(desktop::StoreService& stores) {
    auto store = stores.open(kStoreFile);
    if (!store) return config::default_config();
    if (auto error = (*store)->load_error())
        return fall_back(stores, **store, fmt::format("config parse failed: {} \u2014 falling back to defaults", *error));
    auto value = (*store)->get(kConfigKey);
    if (!value) return config::default_config();
    auto read = config::config_from_value(std::move(*value));
    if (!read)
        return fall_back(stores, **store,
                         fmt::format("config parse failed: {} \u2014 falling back to defaults", read.error()));
    if (read->version != config::kSchemaVersion)
        return fall_back(stores, **store,
                         fmt::format("config schema version mismatch: file v{}, expected v{} \u2014 falling back "
                                     "to defaults",
                                     read->version, config::kSchemaVersion));
    return std::move(read).value();
}

void backup_store_file(desktop::StoreService& stores) { make_backup(stores); }

}  // namespace dunmora::desktop
