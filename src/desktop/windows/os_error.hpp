// The failure for the calling thread's last Win32 error: the system's message with " (os error N)".
#pragma once

#include <windows.h>

#include "desktop/windows/error_text.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop {

inline util::Error last_error() { return util::fail(windows::error_text(GetLastError())); }

}  // namespace dunmora::desktop
