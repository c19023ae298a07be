// Removal that treats every reparse point (symbolic link, junction, mount point) as the
// entry to remove, never as a way into the folder it names.
#include <windows.h>

#include <optional>
#include <string>

#include "desktop/removal.hpp"
#include "desktop/windows/error_text.hpp"
#include "desktop/windows/os_error.hpp"

namespace dunmora::desktop {
namespace {

util::Status delete_file(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(path.c_str())) return last_error();
    return {};
}

RemovalStep step_for(DWORD attributes) {
    return removal_step(attributes & FILE_ATTRIBUTE_DIRECTORY, attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link or junction to a folder carries both the folder and the reparse-point attribute;
// RemoveDirectoryW removes the link and leaves its target alone.
util::Status remove_folder_link(const std::wstring& path) {
    if (!RemoveDirectoryW(path.c_str())) return last_error();
    return {};
}

// Removes a file or a link; nothing for a real folder, which is left to the caller.
std::optional<util::Status> remove_unless_folder(const std::wstring& path, DWORD attributes) {
    switch (step_for(attributes)) {
        case RemovalStep::RemoveFile:
            return delete_file(path, attributes);
        case RemovalStep::RemoveFolderLink:
            return remove_folder_link(path);
        case RemovalStep::EnterFolder:
            break;
    }
    return std::nullopt;
}

util::Status remove_tree_at(const std::wstring& path, DWORD attributes) {
    if (auto removed = remove_unless_folder(path, attributes)) return *removed;
    WIN32_FIND_DATAW data;
    const std::wstring pattern = path + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
    } else {
        util::Status status;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            status = remove_tree_at(path + L"\\" + name, data.dwFileAttributes);
            if (!status) break;
        } while (FindNextFileW(find, &data));
        const DWORD ended = status ? GetLastError() : ERROR_NO_MORE_FILES;
        FindClose(find);
        if (!status) return status;
        if (ended != ERROR_NO_MORE_FILES) return util::fail(windows::error_text(ended));
    }
    if (!RemoveDirectoryW(path.c_str())) return last_error();
    return {};
}

}  // namespace

util::Status remove_file(const std::filesystem::path& path) {
    const std::wstring p = path.native();
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (auto removed = remove_unless_folder(p, attributes)) return *removed;
    return util::fail(windows::error_text(ERROR_ACCESS_DENIED));  // a folder is not a file
}

util::Status remove_tree(const std::filesystem::path& path) {
    std::wstring p = path.native();
    while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    return remove_tree_at(p, attributes);
}

}  // namespace dunmora::desktop
