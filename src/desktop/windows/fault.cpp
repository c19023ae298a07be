/*
 * Reports unhandled system exceptions to a callback as one line of text, and captures backtraces
 * of the calling thread. install_system_fault_filter stores the callback and puts the process-wide
 * filter in place; on a fault, filter describes it, calls back, and then leaves the verdict to the
 * filter that was there before. capture_backtrace works apart from this and shares no state with
 * it.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "desktop/fault.hpp"
#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop {
namespace {

// Atomic because the filter runs on whichever thread faulted, possibly while another thread sets
// the callback.
std::atomic<SystemFaultCallback> g_on_fault{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

// The C++ runtime raises its exceptions as SEH exceptions with codes 0x2?474343 ("GCC"); the
// C runtime's own filter lets an uncaught one continue so that std::terminate runs, and the
// terminate handler logs it. Those pass through untouched.
bool is_cxx_exception(DWORD code) { return (code & 0x20FFFFFF) == 0x20474343; }

const char* exception_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "data type misalignment";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW: return "integer overflow";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_BREAKPOINT: return "breakpoint";
        default: return "system exception";
    }
}

LONG WINAPI filter(EXCEPTION_POINTERS* info) noexcept {
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    const DWORD code = record ? record->ExceptionCode : 0;
    if (record && !is_cxx_exception(code)) {
        if (const auto on_fault = g_on_fault.load()) {
            // filter is noexcept, so an exception from the formatting or the callback would end
            // the process here, before the previous filter had its turn.
            try {
                std::string description = fmt::format("{} (exception code 0x{:08X}) at address 0x{:X}",
                                                      exception_name(code), static_cast<unsigned long>(code),
                                                      reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
                // An access violation carries the kind of access (0 for a read, 8 for an
                // execution) and then the address: a read through a null pointer adds ", reading
                // address 0x0".
                if (code == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
                    description += fmt::format(", {} address 0x{:X}",
                                               record->ExceptionInformation[0] == 0   ? "reading"
                                               : record->ExceptionInformation[0] == 8 ? "executing"
                                                                                      : "writing",
                                               static_cast<std::uintptr_t>(record->ExceptionInformation[1]));
                }
                on_fault(description);
            } catch (...) {
            }
        }
    }
    if (g_previous) return g_previous(info);
    // Without a previous filter, continuing makes the raise return to the C++ runtime, which then
    // terminates. A noncontinuable exception can't be resumed, so it goes on to the system's own
    // handling.
    if (record && is_cxx_exception(code) && !(record->ExceptionFlags & EXCEPTION_NONCONTINUABLE))
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

std::string module_name(HMODULE module) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
    if (n == 0) return "?";
    std::wstring path(buffer, n);
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) path.erase(0, slash + 1);
    return windows::utf16_to_utf8(path.c_str(), static_cast<int>(path.size()));
}

}  // namespace

std::string capture_backtrace(int skip) noexcept {
    try {
        void* frames[62];
        // The extra 1 leaves out this function's own frame, so skip 0 starts at the caller. At
        // most 62 frames are kept.
        const USHORT count = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
        std::string out;
        for (USHORT i = 0; i < count; ++i) {
            HMODULE module = nullptr;
            const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
            // The flags make the call take the pointer as an address inside a module, not as a
            // name, and leave the module's reference count alone, so nothing has to be released.
            if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(frames[i]), &module)) {
                // The offset from the module's base stays the same when the module is loaded
                // elsewhere: address 0x7FF612341234 in a module at 0x7FF612340000 gives +0x1234.
                out += fmt::format("  {}: {}+0x{:X}\n", i, module_name(module),
                                   address - reinterpret_cast<std::uintptr_t>(module));
            } else {
                out += fmt::format("  {}: 0x{:X}\n", i, address);
            }
        }
        if (!out.empty()) out.pop_back();
        return out;
    } catch (...) {
        return "  <backtrace unavailable>";
    }
}

void install_system_fault_filter(SystemFaultCallback on_fault) noexcept {
    g_on_fault.store(on_fault);
    static std::atomic<bool> installed{false};
    // Later calls only replace the callback. Installing again would return filter itself as the
    // previous one, and it would then call itself without end.
    if (!installed.exchange(true)) g_previous = SetUnhandledExceptionFilter(filter);
}

}  // namespace dunmora::desktop
