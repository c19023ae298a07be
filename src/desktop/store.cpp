/*
 * Loads a JSON object from disk once, serves and changes it in memory under a mutex, and writes it
 * back when save() is called. A failed load is kept as an error beside the empty data, and that
 * error blocks save() until accept_replacement() clears it. StoreService caches what it opens, so
 * callers that give one service the same name share one Store.
 */
#include "desktop/store.hpp"

#include <system_error>

#include "desktop/files.hpp"
#include "json/parse.hpp"
#include "util/path.hpp"

namespace dunmora::desktop {

std::shared_ptr<Store> Store::open(std::filesystem::path path) {
    std::shared_ptr<Store> store(new Store(std::move(path)));
    std::error_code ec;
    // Only a definite "not there" counts as a new store. If the check itself fails, the read below
    // is still tried, and its error is kept.
    if (!std::filesystem::exists(store->path_, ec) && !ec) return store;
    auto bytes = read_file(store->path_, kStoreMaxBytes);
    if (!bytes) {
        store->load_error_ = bytes.error();
        return store;
    }
    auto parsed = json::parse(*bytes);
    if (!parsed) {
        store->load_error_ = parsed.error();
    } else if (!parsed->is_object()) {
        store->load_error_ = "the store file does not hold a JSON object";
    } else {
        store->data_ = std::move(parsed).value();
    }
    return store;
}

std::optional<json::Value> Store::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // Copied out while the lock is held, so a later set() does not change what the caller got.
    if (auto it = data_.find(key); it != data_.end()) return *it;
    return std::nullopt;
}

void Store::set(std::string_view key, json::Value value) {
    std::lock_guard lock(mutex_);
    data_[std::string(key)] = std::move(value);
}

util::Status Store::save() {
    std::lock_guard lock(mutex_);
    if (load_error_)
        return util::fail("refusing to replace " + util::path_to_utf8(path_) +
                          ", which could not be read: " + *load_error_);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    return write_file_atomically(path_, json::to_pretty_text(data_));
}

std::optional<std::string> Store::load_error() const {
    std::lock_guard lock(mutex_);
    return load_error_;
}

void Store::accept_replacement() {
    std::lock_guard lock(mutex_);
    load_error_.reset();
}

util::Expected<std::shared_ptr<Store>> StoreService::open(std::string_view file_name) {
    auto path = resolve(file_name);
    if (!path) return path.take_error();
    // Held across the load as well, so two threads asking for the same new name cannot each create
    // a Store and overwrite each other's saves.
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(file_name); it != open_.end()) return it->second;
    auto store = Store::open(std::move(path).value());
    open_.emplace(std::string(file_name), store);
    return store;
}

util::Expected<std::filesystem::path> StoreService::resolve(std::string_view file_name) const {
    if (folder_.empty()) return util::fail("the application data folder is unknown");
    return folder_ / util::path_from_utf8(file_name);
}

}  // namespace dunmora::desktop
