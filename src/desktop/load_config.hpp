// Loading the configuration from the settings store at start-up.
#pragma once

#include "config/types.hpp"
#include "desktop/store.hpp"

namespace dunmora::desktop {

inline constexpr const char* kStoreFile = "store.json";
inline constexpr const char* kConfigKey = "config";

// The stored configuration, or the defaults. Never writes the store; an unreadable value
// or another schema version is logged and the store file is first copied to ".bak". First
// removes the leftovers of interrupted saves (remove_interrupted_saves).
config::AppConfig load_config(desktop::StoreService& stores);

// Removes the temporary files a save that was cut off left beside the store: "store.json.tmp-"
// and the writing process's number. The store and its backup stay.
void remove_interrupted_saves(desktop::StoreService& stores);

// Copies "store.json" to "store.json.bak", replacing an older backup; logs either way.
void backup_store_file(desktop::StoreService& stores);

}  // namespace dunmora::desktop
