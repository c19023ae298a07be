// The user's folders on a POSIX desktop: XDG data and cache homes, the temp folder.
#include <cstdlib>
#include <string>

#include "desktop/paths.hpp"

namespace dunmora::desktop {
namespace {

namespace fs = std::filesystem;

util::Expected<fs::path> xdg_folder(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return util::fail(std::string("neither ") + variable + " nor HOME is set");
    return fs::path(home) / fallback_under_home;
}

class PosixPaths final : public Paths {
public:
    util::Expected<fs::path> roaming_data_dir() const override { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
    util::Expected<fs::path> local_data_dir() const override { return xdg_folder("XDG_STATE_HOME", ".local/state"); }
    util::Expected<fs::path> temp_dir() const override {
        std::error_code ec;
        auto folder = fs::temp_directory_path(ec);
        if (ec) return util::fail("could not resolve the temp folder: " + ec.message());
        return folder;
    }
};

}  // namespace

std::shared_ptr<const Paths> system_paths() {
    static const auto instance = std::make_shared<const PosixPaths>();
    return instance;
}

}  // namespace dunmora::desktop
