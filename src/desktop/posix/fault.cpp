#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <string>

#include <fmt/format.h>

#include "desktop/fault.hpp"

namespace dunmora::desktop {
namespace {

// "prog(_ZN3foo3barEv+0x1a) [0x55d0c0]" with the mangled name made readable.
std::string readable_frame(const char* raw) {
    std::string text(raw);
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled) text.replace(open + 1, plus - open - 1, demangled);
    std::free(demangled);
    return text;
}

}  // namespace

std::string capture_backtrace(int skip) noexcept {
    try {
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        char** symbols = ::backtrace_symbols(frames, count);
        std::string out;
        for (int i = skip + 1, n = 0; i < count; ++i, ++n) {
            out += fmt::format("  {}: {}\n", n, symbols ? readable_frame(symbols[i]) : fmt::format("{}", frames[i]));
        }
        std::free(symbols);
        if (!out.empty()) out.pop_back();
        return out;
    } catch (...) {
        return "  <backtrace unavailable>";
    }
}

void install_system_fault_filter(SystemFaultCallback) noexcept {}

}  // namespace dunmora::desktop
