#include "platform/windows/desktop.hpp"

#include <windows.h>
#include <dwmapi.h>

#include "platform/display_enum.hpp"
#include "platform/windows/displays.hpp"
#include "platform/windows/hwnd.hpp"

namespace dunmora::platform::windows {
namespace {

std::string narrow(const wchar_t* units, std::size_t count) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(units), count);
}

std::optional<EdgeRect> edges(const RECT& r) { return EdgeRect{r.left, r.top, r.right, r.bottom}; }

BOOL CALLBACK enum_windows_proc(HWND window, LPARAM data) noexcept {
    try {
        (*reinterpret_cast<const std::function<void(NativeWindow)>*>(data))(
            static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(window)));
    } catch (...) {
        // A window that could not be recorded (out of memory) is left out; the pass goes on.
    }
    return TRUE;
}

}  // namespace

NativeWindow SystemDesktop::foreground_window() {
    return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
}

ProcessId SystemDesktop::window_pid(NativeWindow window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd_of(window), &pid);
    return static_cast<ProcessId>(pid);
}

std::string SystemDesktop::class_name(NativeWindow window) {
    wchar_t buffer[256];
    const int n = GetClassNameW(hwnd_of(window), buffer, 256);
    if (n <= 0) return {};
    return narrow(buffer, static_cast<std::size_t>(n));
}

bool SystemDesktop::is_visible(NativeWindow window) { return IsWindowVisible(hwnd_of(window)) != 0; }

std::uint64_t SystemDesktop::ex_style(NativeWindow window) {
    return static_cast<std::uint64_t>(GetWindowLongPtrW(hwnd_of(window), GWL_EXSTYLE));
}

// A failure that says nothing about the one window asked: the attribute is not available.
bool attribute_unavailable(HRESULT hr) {
    return hr == E_NOTIMPL || hr == static_cast<HRESULT>(0x80263001L);  // DWM_E_COMPOSITIONDISABLED
}

bool SystemDesktop::is_cloaked(NativeWindow window) {
    if (dwm_unavailable_) return false;
    DWORD cloaked = 0;
    const HRESULT hr = DwmGetWindowAttribute(hwnd_of(window), DWMWA_CLOAKED, &cloaked, sizeof(cloaked));
    if (attribute_unavailable(hr)) dwm_unavailable_ = true;
    return SUCCEEDED(hr) && cloaked != 0;
}

std::optional<EdgeRect> SystemDesktop::extended_frame(NativeWindow window) {
    if (dwm_unavailable_) return std::nullopt;
    RECT r{0, 0, 0, 0};
    const HRESULT hr = DwmGetWindowAttribute(hwnd_of(window), DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof(r));
    if (FAILED(hr)) {
        if (attribute_unavailable(hr)) dwm_unavailable_ = true;
        return std::nullopt;
    }
    return edges(r);
}

std::optional<EdgeRect> SystemDesktop::window_rect(NativeWindow window) {
    RECT r{0, 0, 0, 0};
    if (!GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
    return edges(r);
}

double SystemDesktop::scale_near(NativeWindow window) {
    // With one monitor every window's nearest monitor is that one; finding it per window is
    // the most expensive query of a pass.
    if (monitors_ < 0) monitors_ = GetSystemMetrics(SM_CMONITORS);
    if (monitors_ == 1 && single_scale_) return *single_scale_;
    HMONITOR monitor = MonitorFromWindow(hwnd_of(window), MONITOR_DEFAULTTONEAREST);
    const double scale = monitor_scale_factor(reinterpret_cast<std::uintptr_t>(monitor));
    if (monitors_ == 1) single_scale_ = scale;
    return scale;
}

std::optional<std::string> SystemDesktop::image_path(ProcessId pid) { return process_image_path(pid); }

void SystemDesktop::enumerate_windows(const std::function<void(NativeWindow)>& visit) {
    // A failed enumeration leaves whatever was visited.
    EnumWindows(enum_windows_proc, reinterpret_cast<LPARAM>(&visit));
}

ProcessId SystemDesktop::own_pid() { return static_cast<ProcessId>(GetCurrentProcessId()); }

std::optional<std::wstring> process_image_path_wide(ProcessId pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process || process == INVALID_HANDLE_VALUE) return std::nullopt;
    wchar_t buffer[1024];
    DWORD size = 1024;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    if (!ok) return std::nullopt;
    return std::wstring(buffer, size);
}

std::optional<std::string> process_image_path(ProcessId pid) {
    auto wide = process_image_path_wide(pid);
    if (!wide) return std::nullopt;
    return narrow(wide->data(), wide->size());
}

std::string process_name_of_pid(ProcessId pid) {
    auto path = process_image_path(pid);
    return path ? process_name_from_path(*path) : std::string{};
}

FocusEvent sample_foreground(const std::vector<DisplayInfo>& displays) {
    SystemDesktop desktop;
    return platform::sample_foreground(desktop, displays);
}

std::vector<std::string> collect_running_apps() {
    SystemDesktop desktop;
    return platform::collect_running_apps(desktop);
}

}  // namespace dunmora::platform::windows
