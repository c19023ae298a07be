/*
 * Collects the facts Windows keeps about its monitors and feeds them to the portable display code.
 * enumerate_displays settles the DPI awareness first, then lends EnumDisplayMonitors a pointer to
 * a list and a query object on its own stack, and the callback adds to that list monitor by
 * monitor. SystemMonitors only fetches raw values; an empty optional from it means the system call
 * failed, and choosing a fallback is left to the caller.
 */
#include "platform/windows/displays.hpp"

#include <windows.h>
#include <shellscalingapi.h>

#include <cstring>

#include "platform/display_enum.hpp"
#include "platform/windows/overlay_window.hpp"

namespace dunmora::platform::windows {
namespace {

// 40 bytes of MONITORINFO plus 32 wide characters of 2 bytes each; GetMonitorInfoW tells the
// extended structure from the plain one by this size.
static_assert(sizeof(MONITORINFOEXW) == 104);

class SystemMonitors final : public MonitorQuery {
public:
    std::optional<MonitorFacts> info(std::uintptr_t monitor) override {
        MONITORINFOEXW mi{};
        mi.cbSize = sizeof(mi);
        if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &mi)) return std::nullopt;
        MonitorFacts facts;
        static_assert(sizeof(mi.szDevice) == sizeof(facts.device));
        std::memcpy(facts.device.data(), mi.szDevice, sizeof(facts.device));
        facts.left = mi.rcMonitor.left;
        facts.top = mi.rcMonitor.top;
        facts.right = mi.rcMonitor.right;
        facts.bottom = mi.rcMonitor.bottom;
        facts.flags = mi.dwFlags;
        return facts;
    }

    std::optional<std::uint32_t> monitor_dpi(std::uintptr_t monitor) override {
        UINT x = 0, y = 0;
        if (FAILED(GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y)))
            return std::nullopt;
        return x;
    }

    std::optional<std::int32_t> screen_logpixels() override {
        HDC dc = GetDC(nullptr);
        if (!dc) return std::nullopt;
        const int value = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(nullptr, dc);
        return value;
    }
};

struct EnumData {
    std::vector<DisplayInfo>* list;
    SystemMonitors* query;
};

BOOL CALLBACK monitor_enum_proc(HMONITOR monitor, HDC, LPRECT, LPARAM data) noexcept {
    // An exception must not unwind through the system's frames: it is reported, and the TRUE below
    // goes on to the next monitor.
    try {
        auto* d = reinterpret_cast<EnumData*>(data);
        append_display(*d->list, *d->query, reinterpret_cast<std::uintptr_t>(monitor));
    } catch (...) {
        report_callback_fault("monitor enumeration");
    }
    return TRUE;
}

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);

}  // namespace

void declare_dpi_awareness() noexcept {
    static const bool declared = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        // Looked up at run time, so the program still loads where user32 lacks this function;
        // SetProcessDpiAwareness then does the work.
        auto set_context =
            user32 ? reinterpret_cast<SetContextFn>(
                         reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                   : nullptr;
        if (set_context) {
            if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
            if (GetLastError() == ERROR_ACCESS_DENIED) return true;  // already declared
            if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return true;
        }
        const HRESULT hr = SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
        return SUCCEEDED(hr) || hr == E_ACCESSDENIED;
    }();
    (void)declared;
}

double monitor_scale_factor(std::uintptr_t monitor) {
    SystemMonitors query;
    return platform::monitor_scale_factor(query, monitor);
}

std::vector<DisplayInfo> enumerate_displays() {
    declare_dpi_awareness();
    std::vector<DisplayInfo> list;
    SystemMonitors query;
    EnumData data{&list, &query};
    // The call returns only after the last callback, so the pointers to these locals stay valid
    // throughout.
    EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&data));
    return list;
}

}  // namespace dunmora::platform::windows
