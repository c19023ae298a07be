#include "desktop/paths.hpp"

namespace dunmora::desktop {
namespace {

using util::Expected;
namespace fs = std::filesystem;

Expected<fs::path> given(const std::optional<fs::path>& folder, const char* what) {
    if (!folder) return util::fail(std::string("no ") + what + " folder is available");
    return *folder;
}

Expected<fs::path> joined(Expected<fs::path> base, const char* name) {
    if (!base) return base.take_error();
    return *base / name;
}

}  // namespace

Expected<fs::path> FixedPaths::roaming_data_dir() const { return given(roaming_, "roaming application data"); }
Expected<fs::path> FixedPaths::local_data_dir() const { return given(local_, "local application data"); }
Expected<fs::path> FixedPaths::temp_dir() const { return given(temp_, "temp"); }

Expected<fs::path> app_data_dir(const Paths& paths) { return joined(paths.roaming_data_dir(), kAppIdentifier); }

fs::path logs_dir(const Paths& paths) {
    auto base = app_data_dir(paths);
    if (!base) return fs::path(".") / kLogsFolderName;
    return *base / kLogsFolderName;
}

Expected<fs::path> app_local_data_dir(const Paths& paths) { return joined(paths.local_data_dir(), kAppIdentifier); }

Expected<fs::path> app_log_dir(const Paths& paths) { return joined(app_local_data_dir(paths), kLogsFolderName); }

Expected<fs::path> program_temp_dir(const Paths& paths) { return joined(paths.temp_dir(), kProgramTempFolderName); }

Expected<fs::path> app_tmp_dir(const Paths& paths) { return joined(app_data_dir(paths), kAppTmpFolderName); }

}  // namespace dunmora::desktop
