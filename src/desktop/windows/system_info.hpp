// Facts about the Windows installation (no Win32 types in this header).
#pragma once

#include <optional>
#include <string>

namespace dunmora::desktop::windows {

// "major.minor.build" as the kernel reports it (not subject to compatibility shims);
// nothing when it cannot be read.
std::optional<std::string> windows_version();

// The version of the installed WebView2 runtime from its EdgeUpdate client key, machine-wide
// first, then the user's; "" when no runtime is registered.
std::string webview2_runtime_version();

}  // namespace dunmora::desktop::windows
