// What the fault log needs from the system: the calling thread's backtrace, and a hook for
// system faults (access violations and the like) that no code of the program catches.
#pragma once

#include <string>

namespace dunmora::desktop {

// The calling thread's frames, innermost first, one a line ("  3: module+0x1a2b" or with a
// symbol name where the system provides one). `skip` drops that many frames of the caller.
std::string capture_backtrace(int skip = 0) noexcept;

using SystemFaultCallback = void (*)(const std::string& description) noexcept;

// From now on, a system fault that reaches the top of any thread first calls `on_fault` with a
// description of it, then goes on to the handling that was in place before. Where the system
// has no such filter (POSIX) this does nothing.
void install_system_fault_filter(SystemFaultCallback on_fault) noexcept;

}  // namespace dunmora::desktop
