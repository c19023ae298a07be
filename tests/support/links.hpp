// Links for the tests of removal and the maintenance jobs: made with the system's own calls,
// and a test that cannot make one skips only where the platform has none.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#endif

#include "support/platform_skip.hpp"

// MADE: whether a link could be made. When not, the test skips where the platform cannot have
// links at all (Wine 8: its CreateSymbolicLinkW makes nothing, and it has no
// FSCTL_SET_REPARSE_POINT), and fails everywhere else.
#ifdef _WIN32
#define DUNMORA_LINK_OR_SKIP(made)                                                                            \
    do {                                                                                                      \
        if (made) break;                                                                                      \
        if (::dunmora::testing::under_wine())                                                                 \
            DUNMORA_SKIP_ON_PLATFORM("Wine 8 makes no symbolic links or junctions");                         \
        FAIL() << "no link could be made: " #made;                                                            \
    } while (false)
#else
#define DUNMORA_LINK_OR_SKIP(made) ASSERT_TRUE(made) << "no link could be made"
#endif

namespace dunmora::testing {

#ifdef _WIN32
namespace links_detail {

inline bool is_reparse_point(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction (a mount point) at `link`, a new empty folder, to the folder `target`: no
// privilege is needed for it.
inline bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    const std::wstring print = std::filesystem::absolute(target).wstring();
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (h != INVALID_HANDLE_VALUE) {
        // The mount-point form of REPARSE_DATA_BUFFER: tag, data length, a reserved word, the
        // offsets and lengths of both names, then the names, each ending with a zero.
        const auto sub_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
        const auto print_bytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
        std::vector<unsigned char> buffer(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
        auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(buffer.data() + at, &v, 2); };
        const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(buffer.data(), &tag, 4);
        put16(4, static_cast<USHORT>(buffer.size() - 8));
        put16(8, 0);
        put16(10, sub_bytes);
        put16(12, static_cast<USHORT>(sub_bytes + 2));
        put16(14, print_bytes);
        std::memcpy(buffer.data() + 16, substitute.c_str(), sub_bytes);
        std::memcpy(buffer.data() + 16 + sub_bytes + 2, print.c_str(), print_bytes);
        DWORD returned = 0;
        made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0,
                               &returned, nullptr);
        CloseHandle(h);
    }
    if (!made) RemoveDirectoryW(link.c_str());
    return made;
}

}  // namespace links_detail

// Whether the program runs under Wine.
inline bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

// Links to a folder and to a file, made with the system's own calls: on Windows a symbolic
// link (CreateSymbolicLinkW, unprivileged where the system allows it) and, for a folder, else
// a junction. False when none could be made; the test then uses DUNMORA_LINK_OR_SKIP.
inline bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        links_detail::is_reparse_point(link))
        return true;
    return links_detail::make_junction(target, link) && links_detail::is_reparse_point(link);
#else
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    return !ec;
#endif
}
inline bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           links_detail::is_reparse_point(link);
#else
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
#endif
}

}  // namespace dunmora::testing
