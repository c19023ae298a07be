/*
 * Turns the resolved folders into display text and emits them as one JSON object;
 * path_info_to_value goes through the same emitter, so the keys are written in one place.
 */
#include "ipc/path_info.hpp"

#include <filesystem>
#include <system_error>

#include "util/utf8.hpp"

namespace dunmora::ipc {

namespace fs = std::filesystem;

PathInfo get_path_info(const desktop::Paths& paths) {
    PathInfo info;
    if (auto data = desktop::app_data_dir(paths)) info.app_data_dir = util::path_to_utf8_lossy(*data);
    info.log_dir = util::path_to_utf8_lossy(desktop::logs_dir(paths));
    if (auto temp = desktop::program_temp_dir(paths)) {
        info.temp_dir = util::path_to_utf8_lossy(*temp);
    } else {
        std::error_code ec;
        const fs::path fallback = fs::temp_directory_path(ec);
        // The error_code overload reports failure without throwing. The left side is then an empty
        // path, and joining the folder name to it leaves just that relative name.
        info.temp_dir = util::path_to_utf8_lossy((ec ? fs::path() : fallback) / desktop::kProgramTempFolderName);
    }
    return info;
}

void emit_path_info(json::Emitter& e, const PathInfo& info) {
    e.begin_object();
    e.key("appDataDir");
    // An unresolved folder is written as null, so the key is present either way.
    if (info.app_data_dir) e.string(*info.app_data_dir); else e.null();
    e.key("logDir"); e.string(info.log_dir);
    e.key("tempDir"); e.string(info.temp_dir);
    e.key("os"); e.string(info.os);
    e.end_object();
}

json::Value path_info_to_value(const PathInfo& info) { return json::to_value<PathInfo>(emit_path_info, info); }

}  // namespace dunmora::ipc
