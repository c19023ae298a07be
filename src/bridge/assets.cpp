/*
 * Finds a built-in file for a request target and pairs it with its content type. find_asset
 * reduces the target to a path and looks it up in a table that index_for builds on the first
 * request for a given file array. The assets handed out are views into that array, so its paths
 * and bytes have to stay in place as long as the program runs.
 */
#include "bridge/assets.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace dunmora::bridge {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Index {
    std::map<std::string_view, Asset, std::less<>> by_path;
};

// The lookup tables live as long as the program; a few per process (tests build their own).
const Index& index_for(std::span<const EmbeddedFile> files) {
    static std::mutex mutex;
    static std::map<const EmbeddedFile*, Index> indexes;
    std::lock_guard lock(mutex);
    auto [it, added] = indexes.try_emplace(files.data());
    // The array's address alone is the key, so a later call with the same address gets the first
    // table unchanged. Of two files with the same path the first wins. The reference stays valid
    // after the lock is released because map nodes do not move.
    if (added)
        for (const auto& f : files) it->second.by_path.emplace(f.path, Asset{f.path, f.bytes, content_type_for(f.path)});
    return it->second;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // Cutting the folders off first keeps their dots out: "/v1.2/readme" has no extension, while
    // "/a/app.min.JS" gives "js".
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), lower);
    static const std::map<std::string, std::string_view, std::less<>> kTypes = {
        {"css", "text/css; charset=utf-8"},
        {"gif", "image/gif"},
        {"htm", "text/html; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"webmanifest", "application/manifest+json"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    if (auto it = kTypes.find(ext); it != kTypes.end()) return it->second;
    return "application/octet-stream";
}

const Asset* find_asset(std::span<const EmbeddedFile> files, std::string_view target) {
    auto path = target.substr(0, target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    const auto& index = index_for(files);
    // The match is exact, including upper and lower case.
    auto it = index.by_path.find(path);
    return it == index.by_path.end() ? nullptr : &it->second;
}

const Asset* find_asset(std::string_view target) { return find_asset(embedded_asset_files(), target); }

}  // namespace dunmora::bridge
