/*
 * Decides what an update's installer is called, how it is recognised and how it is started. The
 * name taken from the download address sets the kind, and the kind selects the command line.
 * Outside Windows the runner made here refuses to install.
 */
#include "desktop/updater/installer.hpp"

#include <algorithm>

namespace dunmora::desktop::updater {
namespace {

// Only the characters of `s` are lowered, so `suffix` must be given in lower case. The size test
// keeps the start position inside `s`.
bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b); });
}

}  // namespace

util::Expected<InstallerFile> installer_file(std::string_view url) {
    // The query and fragment go first, so a "/" inside them can't be taken for the last separator:
    // "/files/Setup.EXE?from=a/b" yields "Setup.EXE".
    auto path = url.substr(0, url.find_first_of("?#"));
    const auto scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        // Without a slash after the host there is no path, and the empty name is refused.
        // Otherwise a host ending in ".exe" would pass as a file name.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    const auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // The name becomes part of a path on disk, so separators, colons, percent signs, spaces and a
    // leading dot are refused, as are names over 128 characters.
    const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '_' || c == '-';
                       });
    InstallerFile file;
    file.name = std::string(name);
    if (plain && ends_with_nocase(name, ".exe") && name.size() > 4) {
        file.kind = InstallerKind::Exe;
        return file;
    }
    if (plain && ends_with_nocase(name, ".msi") && name.size() > 4) {
        file.kind = InstallerKind::Msi;
        return file;
    }
    return util::fail("the update's address does not name an .exe or .msi installer: " + std::string(url));
}

std::string installer_folder_name(std::string_view today, std::string_view random_hex) {
    return "dunmora-updater-" + std::string(today) + "-" + std::string(random_hex);
}

// Each argument is an element of its own and no quotes are added, so a path with spaces stays
// whole only while the list is kept as a list.
std::vector<std::string> passive_command(const InstallerFile& file, const std::string& path) {
    if (file.kind == InstallerKind::Msi) return {"msiexec.exe", "/i", path, "/passive"};
    return {path, "/P"};
}

#ifndef _WIN32
namespace {
class NoRunner final : public InstallerRunner {
public:
    util::Expected<void> run(std::string_view, const InstallerFile&) override {
        return util::fail("installing updates is supported on Windows only");
    }
};
}  // namespace

std::shared_ptr<InstallerRunner> make_system_runner(std::string) { return std::make_shared<NoRunner>(); }
#endif

}  // namespace dunmora::desktop::updater
