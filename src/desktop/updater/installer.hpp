// Running a verified installer: the portable decisions (the file's name and kind, the
// arguments of passive mode, the folder's name) and the system side that writes and starts it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace dunmora::desktop::updater {

enum class InstallerKind { Exe, Msi };

struct InstallerFile {
    std::string name;  // a plain file name: [A-Za-z0-9._-], ending in ".exe" or ".msi"
    InstallerKind kind = InstallerKind::Exe;
};

// The installer's file name from the last path segment of its address. Anything that is not
// a plain name of an .exe or .msi file is refused (the name becomes a path on disk).
util::Expected<InstallerFile> installer_file(std::string_view url);

// The folder the installer is written to, inside the system temp folder:
// "dunmora-updater-<today>-<random>". The updater clean-up at a later start removes it
// (it carries "dunmora" and "updater"); today's date keeps it while the installer may still run.
std::string installer_folder_name(std::string_view today, std::string_view random_hex);

// The command line of passive mode, the installer's path given: an .exe installer gets "/P",
// an .msi package runs through "msiexec.exe /i <path> /passive". The first entry is the program.
std::vector<std::string> passive_command(const InstallerFile& file, const std::string& path);

class InstallerRunner {
public:
    virtual ~InstallerRunner() = default;
    // Writes exactly `bytes` into a new folder only the current user can reach and starts it
    // in passive mode, from the file as written (never from a copy another process could
    // have changed). The file stays unchangeable while the installer runs. Returns once the
    // installer has started.
    virtual util::Expected<void> run(std::string_view bytes, const InstallerFile& file) = 0;
};

// The system's runner (Windows); elsewhere one that refuses. `msi_program` stands in for
// the system's msiexec.exe when given (tests).
std::shared_ptr<InstallerRunner> make_system_runner(std::string msi_program = {});

}  // namespace dunmora::desktop::updater
