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

// The process opened for reading its name; null when it cannot be.
HANDLE open_for_query(ProcessId pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    return process == INVALID_HANDLE_VALUE ? nullptr : process;
}

std::optional<std::wstring> image_path_of(HANDLE process) {
    wchar_t buffer[1024];
    DWORD size = 1024;
    if (!QueryFullProcessImageNameW(process, 0, buffer, &size)) return std::nullopt;
    return std::wstring(buffer, size);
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

// The windows asked about are top-level ones, whose parent, the desktop, is always visible:
// their own style says all that IsWindowVisible would (which under Wine costs a second round
// trip to the server, for the list of parents).
bool SystemDesktop::is_visible(NativeWindow window) {
    return (GetWindowLongPtrW(hwnd_of(window), GWL_STYLE) & WS_VISIBLE) != 0;
}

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
    // The top-level windows of this thread's desktop, as EnumWindows lists them; under Wine
    // EnumWindows asks the server once more for every window whether it still exists, which
    // the queries that follow find out anyway. A failed enumeration leaves whatever was visited.
    EnumDesktopWindows(nullptr, enum_windows_proc, reinterpret_cast<LPARAM>(&visit));
}

ProcessId SystemDesktop::own_pid() { return static_cast<ProcessId>(GetCurrentProcessId()); }

namespace {

class HeldSystemProcess final : public HeldProcess {
public:
    explicit HeldSystemProcess(HANDLE process) : process_(process) {}
    ~HeldSystemProcess() override { CloseHandle(process_); }
    HeldSystemProcess(const HeldSystemProcess&) = delete;
    HeldSystemProcess& operator=(const HeldSystemProcess&) = delete;

    std::optional<std::string> image_path() override {
        auto wide = image_path_of(process_);
        if (!wide) return std::nullopt;
        return narrow(wide->data(), wide->size());
    }

private:
    HANDLE process_;
};

}  // namespace

std::unique_ptr<HeldProcess> SystemDesktop::hold_process(ProcessId pid) {
    HANDLE process = open_for_query(pid);
    if (!process) return nullptr;
    return std::make_unique<HeldSystemProcess>(process);
}

void SystemDesktop::displays_changed() {
    monitors_ = -1;
    single_scale_.reset();
}

std::optional<std::wstring> process_image_path_wide(ProcessId pid) {
    HANDLE process = open_for_query(pid);
    if (!process) return std::nullopt;
    auto path = image_path_of(process);
    CloseHandle(process);
    return path;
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
