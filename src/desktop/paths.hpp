// The program's folders. `Paths` answers the system's per-user folders; the functions below
// derive the program's own folders from them. The Windows implementation asks the shell
// (roaming and local application data, temp); `FixedPaths` takes the folders it is given,
// for tests and for machines without those folders.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "util/expected.hpp"

namespace dunmora::desktop {

// The application identifier: the name of the program's per-user folders.
inline constexpr const char* kAppIdentifier = "com.dunmora.app";
// Inside the application data folder: "panic.log" and the log export archives.
inline constexpr const char* kLogsFolderName = "logs";
// Inside the system temp folder.
inline constexpr const char* kProgramTempFolderName = "dunmora";
// Inside the application data folder.
inline constexpr const char* kAppTmpFolderName = "tmp";

class Paths {
public:
    virtual ~Paths() = default;
    // The user's roaming application-data folder (%APPDATA%).
    virtual util::Expected<std::filesystem::path> roaming_data_dir() const = 0;
    // The user's local application-data folder (%LOCALAPPDATA%).
    virtual util::Expected<std::filesystem::path> local_data_dir() const = 0;
    // The user's folder for temporary files.
    virtual util::Expected<std::filesystem::path> temp_dir() const = 0;
};

// Folders given up front; an absent one answers an error naming it.
class FixedPaths final : public Paths {
public:
    FixedPaths(std::optional<std::filesystem::path> roaming, std::optional<std::filesystem::path> local,
               std::optional<std::filesystem::path> temp)
        : roaming_(std::move(roaming)), local_(std::move(local)), temp_(std::move(temp)) {}

    util::Expected<std::filesystem::path> roaming_data_dir() const override;
    util::Expected<std::filesystem::path> local_data_dir() const override;
    util::Expected<std::filesystem::path> temp_dir() const override;

private:
    std::optional<std::filesystem::path> roaming_, local_, temp_;
};

// The system's folders for the current user (Windows: the shell's known folders and the
// temp-path query; elsewhere the XDG data and state folders and the temp folder).
std::shared_ptr<const Paths> system_paths();

// Roaming application data joined with the identifier: "store.json", "logs", "tmp", ...
util::Expected<std::filesystem::path> app_data_dir(const Paths& paths);
// The application data folder's "logs"; "./logs" when that folder cannot be resolved.
std::filesystem::path logs_dir(const Paths& paths);
// The folder of the running log "dunmora.log": local application data, the identifier, "logs".
util::Expected<std::filesystem::path> app_log_dir(const Paths& paths);
// Local application data joined with the identifier.
util::Expected<std::filesystem::path> app_local_data_dir(const Paths& paths);
// The system temp folder joined with "dunmora".
util::Expected<std::filesystem::path> program_temp_dir(const Paths& paths);
// The application data folder's "tmp".
util::Expected<std::filesystem::path> app_tmp_dir(const Paths& paths);

}  // namespace dunmora::desktop
