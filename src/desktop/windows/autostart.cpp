/*
 * Registers, removes and looks up the current user's login entry in the registry, and finds the
 * path of the running program. Each registry method opens the key with just the right it needs and
 * closes it before judging the result, so no path leaks the handle.
 */
#include "desktop/windows/autostart.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <vector>

#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop::windows {
namespace {

// Registry calls return their error code rather than setting the last error, so the status is
// passed in.
std::string failure(const char* what, LSTATUS status) {
    return fmt::format("{} failed: {}", what, error_text(static_cast<unsigned long>(status)));
}

}  // namespace

util::Status RunKeyAutostart::enable() {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return util::fail(failure("RegCreateKeyExW", status));
    const std::wstring name = utf8_to_utf16(value_name_);
    const std::wstring command = utf8_to_utf16(autostart_command(exe_path_));
    // The size is in bytes and counts the terminating null: a command of 10 UTF-16 units gives 22.
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return util::fail(failure("RegSetValueExW", status));
    return {};
}

util::Status RunKeyAutostart::disable() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // A missing key or value already means disabled, so disabling twice succeeds.
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return util::fail(failure("RegOpenKeyExW", status));
    const std::wstring name = utf8_to_utf16(value_name_);
    status = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return util::fail(failure("RegDeleteValueW", status));
    return {};
}

util::Expected<bool> RunKeyAutostart::is_enabled() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return util::fail(failure("RegOpenKeyExW", status));
    const std::wstring name = utf8_to_utf16(value_name_);
    // Asks only whether the value exists; an entry holding another path also counts as enabled.
    status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return util::fail(failure("RegQueryValueExW", status));
    return true;
}

std::string current_exe_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count is complete. The
        // buffer doubles from 260 up to 33280, then an empty string reports failure.
        if (n < buffer.size()) return utf16_to_utf8(buffer.data(), static_cast<int>(n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace dunmora::desktop::windows
