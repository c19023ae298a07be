// Edge located through its "App Paths" registration (the user's, then the machine's), started
// with CreateProcessW; its window found and closed by process id; the default browser via
// ShellExecuteW.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "desktop/windows/browser_launcher.hpp"
#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop::windows {
namespace {

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::optional<std::filesystem::path> registered_edge(HKEY root) {
    DWORD bytes = 0;
    if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    const DWORD attributes = GetFileAttributesW(value.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return std::filesystem::path(value);
}

struct WindowSearch {
    DWORD pid;
    HWND found = nullptr;
};

BOOL CALLBACK find_process_window(HWND hwnd, LPARAM param) noexcept {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    search->found = hwnd;
    return FALSE;
}

struct CloseRequest {
    DWORD pid;
    int asked = 0;
};

BOOL CALLBACK close_process_window(HWND hwnd, LPARAM param) noexcept {
    auto* request = reinterpret_cast<CloseRequest*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != request->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    if (PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++request->asked;
    return TRUE;
}

class WindowsBrowserLauncher final : public bridge::BrowserLauncher {
public:
    ~WindowsBrowserLauncher() override { release(); }

    std::optional<std::filesystem::path> find_edge() override {
        if (auto user = registered_edge(HKEY_CURRENT_USER)) return user;
        return registered_edge(HKEY_LOCAL_MACHINE);
    }

    util::Status start_process(const std::filesystem::path& program, const std::string& command_line) override {
        std::wstring line = utf8_to_utf16(command_line);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return util::fail("CreateProcessW failed: " + error_text(GetLastError()));
        CloseHandle(pi.hThread);
        release();
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        return {};
    }

    bool process_running() override {
        return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
    }

    bool bring_to_front() override {
        if (!process_) return false;
        WindowSearch search{pid_};
        EnumWindows(find_process_window, reinterpret_cast<LPARAM>(&search));
        if (!search.found) return false;
        if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
        SetForegroundWindow(search.found);
        return true;
    }

    bool close_windows() override { return process_running() && close_process_windows(pid_) > 0; }

    util::Status open_default_browser(const std::string& url) override {
        const std::wstring wide = utf8_to_utf16(url);
        const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return util::fail("ShellExecuteW failed: " + error_text(GetLastError()));
        return {};
    }

private:
    void release() {
        if (process_) CloseHandle(process_);
        process_ = nullptr;
        pid_ = 0;
    }
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

}  // namespace

std::unique_ptr<bridge::BrowserLauncher> make_browser_launcher() { return std::make_unique<WindowsBrowserLauncher>(); }

int close_process_windows(unsigned long process_id) {
    if (process_id == 0) return 0;
    CloseRequest request{static_cast<DWORD>(process_id)};
    EnumWindows(close_process_window, reinterpret_cast<LPARAM>(&request));
    return request.asked;
}

}  // namespace dunmora::desktop::windows
