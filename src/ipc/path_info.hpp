// The folder report of the settings window's About page.
#pragma once

#include <optional>
#include <string>

#include "desktop/paths.hpp"
#include "json/emit.hpp"
#include "json/value.hpp"

namespace dunmora::ipc {

// Folders as display text: the path's UTF-8 text, anything that does not convert replaced
// by U+FFFD.
struct PathInfo {
    std::optional<std::string> app_data_dir;  // "appDataDir"; none when it cannot be resolved
    std::string log_dir;                      // "logDir"
    std::string temp_dir;                     // "tempDir"
    std::string os = "windows";               // "os"
    bool operator==(const PathInfo&) const = default;
};

// Resolves the folders without creating any. Never fails: an unresolvable application data
// folder gives none (and the relative "logs" folder); an unresolvable temp folder falls back
// to the process's temp folder, then to a relative "dunmora".
PathInfo get_path_info(const desktop::Paths& paths);

// {"appDataDir":..,"logDir":..,"tempDir":..,"os":..}, in this order.
void emit_path_info(json::Emitter& e, const PathInfo& info);
json::Value path_info_to_value(const PathInfo& info);

}  // namespace dunmora::ipc
