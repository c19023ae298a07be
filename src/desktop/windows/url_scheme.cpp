#include "desktop/windows/url_scheme.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop::windows {

namespace {

util::Status set_string(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                nullptr);
    if (s != ERROR_SUCCESS) return util::fail(fmt::format("RegCreateKeyExW: {}", error_text(static_cast<unsigned long>(s))));
    s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) return util::fail(fmt::format("RegSetValueExW: {}", error_text(static_cast<unsigned long>(s))));
    return {};
}

}  // namespace

util::Status register_url_scheme(std::string_view scheme, std::wstring_view exe_path) {
    const std::wstring name(scheme.begin(), scheme.end());  // the scheme is ASCII
    const std::wstring base = L"Software\\Classes\\" + name;
    const std::wstring exe(exe_path);
    if (auto s = set_string(HKEY_CURRENT_USER, base, nullptr, L"URL:" + name); !s) return s;
    // The empty value as an empty string, not one made from L"": GCC 12 takes that one's copy
    // through mingw-w64's inline wmemcpy (its wchar.h) for a copy beyond the literal's end, on a
    // path an empty literal never takes (-Warray-bounds, -Wstringop-overread).
    if (auto s = set_string(HKEY_CURRENT_USER, base, L"URL Protocol", std::wstring()); !s) return s;
    if (auto s = set_string(HKEY_CURRENT_USER, base + L"\\DefaultIcon", nullptr, L"\"" + exe + L"\",0"); !s) return s;
    return set_string(HKEY_CURRENT_USER, base + L"\\shell\\open\\command", nullptr, L"\"" + exe + L"\" \"%1\"");
}

std::wstring current_exe_path_wide() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace dunmora::desktop::windows
