// The settings store: a JSON object of named values kept in one file of the application
// data folder ("store.json"). Reads come from memory; save() writes the whole file
// atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop {

// A store file above this size is not read: it opens with a load error, as a damaged one.
inline constexpr std::uint64_t kStoreMaxBytes = 64 * 1024 * 1024;

class Store {
public:
    // A missing file opens as an empty store. A file that exists but cannot be read or is
    // not a JSON object opens empty with load_error() set, and save() refuses to replace it
    // until the caller has secured it and called accept_replacement().
    static std::shared_ptr<Store> open(std::filesystem::path path);

    std::optional<json::Value> get(std::string_view key) const;
    void set(std::string_view key, json::Value value);
    util::Status save();

    const std::filesystem::path& path() const { return path_; }
    std::optional<std::string> load_error() const;
    void accept_replacement();

private:
    explicit Store(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    json::Value data_ = json::Value::object();
    std::optional<std::string> load_error_;
};

// Opens stores by file name in one folder and hands out the same store for the same name.
class StoreService {
public:
    explicit StoreService(std::filesystem::path folder) : folder_(std::move(folder)) {}

    util::Expected<std::shared_ptr<Store>> open(std::string_view file_name);
    util::Expected<std::filesystem::path> resolve(std::string_view file_name) const;

private:
    const std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Store>, std::less<>> open_;
};

}  // namespace dunmora::desktop
