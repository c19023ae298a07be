// The window handle behind the portable window numbers, which hold a handle's value.
#pragma once

#include <windows.h>

#include <cstdint>

namespace dunmora::platform::windows {

inline HWND hwnd_of(std::uintptr_t value) { return reinterpret_cast<HWND>(value); }

}  // namespace dunmora::platform::windows
