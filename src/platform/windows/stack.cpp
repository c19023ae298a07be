#include "platform/windows/stack.hpp"

#include <windows.h>

#include <cstdint>

namespace dunmora::platform::windows {

namespace {
constexpr std::uintptr_t kPage = 4096;
}

__attribute__((noinline)) void trim_thread_stack() noexcept {
    // mingw-w64's NtCurrentTeb reads the thread's block through the gs segment at a fixed
    // offset (__readgsqword in its intrin-impl.h), an address GCC 12 takes for a pointer to
    // nothing and warns about (-Warray-bounds) wherever it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
    const auto lowest = reinterpret_cast<std::uintptr_t>(tib->StackLimit);  // lowest committed page
    volatile char mark = 0;
    const auto frame = reinterpret_cast<std::uintptr_t>(&mark);
    if (frame < lowest + kStackKeptBelowFrame) return;
    const std::uintptr_t end = (frame - kStackKeptBelowFrame) & ~(kPage - 1);
    if (end <= lowest) return;
    // MEM_RESET keeps the pages committed (the stack stays usable) and drops their contents.
    (void)VirtualAlloc(reinterpret_cast<void*>(lowest), end - lowest, MEM_RESET, PAGE_READWRITE);
}

}  // namespace dunmora::platform::windows
