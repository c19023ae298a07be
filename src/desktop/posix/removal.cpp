#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/posix/os_error.hpp"
#include "desktop/removal.hpp"

namespace dunmora::desktop {
util::Status remove_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

util::Status remove_tree(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return os_error(errno);
        return {};
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return os_error(errno);
    util::Status status;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) status = os_error(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        status = remove_tree(path / name);
        if (!status) break;
    }
    ::closedir(dir);
    if (!status) return status;
    if (::rmdir(path.c_str()) != 0) return os_error(errno);
    return {};
}

}  // namespace dunmora::desktop
