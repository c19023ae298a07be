/*
 * Reads the Windows version through a function looked up in ntdll and the WebView2 version from
 * the registry, machine key before user key, and turns a failure on the way into an empty result.
 */
#include <windows.h>

#include "desktop/windows/error_text.hpp"
#include "desktop/windows/system_info.hpp"

namespace dunmora::desktop::windows {

namespace {

// The runtime's client id in the EdgeUpdate registry.
constexpr const wchar_t* kRuntimeClient = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string read_pv(HKEY root, const std::wstring& subkey) {
    DWORD size = 0;
    if (RegGetValueW(root, subkey.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, subkey.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS)
        return {};
    buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
    std::string version = utf16_to_utf8(buffer.data(), static_cast<int>(buffer.size()));
    // An uninstalled runtime leaves its key behind with this version.
    if (version == "0.0.0.0") return {};
    return version;
}

}  // namespace

std::optional<std::string> windows_version() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is mapped into every Windows process, so this takes no reference and there is none to
    // release.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get) return std::nullopt;
    OSVERSIONINFOW info{};
    // The size has to be filled in before the call, and a status of 0 means success.
    info.dwOSVersionInfoSize = sizeof info;
    if (get(&info) != 0) return std::nullopt;
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::string webview2_runtime_version() {
    const std::wstring machine = std::wstring(L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeClient;
    const std::wstring user = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeClient;
    if (auto v = read_pv(HKEY_LOCAL_MACHINE, machine); !v.empty()) return v;
    return read_pv(HKEY_CURRENT_USER, user);
}

}  // namespace dunmora::desktop::windows
