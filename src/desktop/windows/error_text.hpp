// The system's message for a Win32 error code, as UTF-8, with " (os error N)".
#pragma once

#include <string>

namespace dunmora::desktop::windows {

std::string error_text(unsigned long code);
std::string utf16_to_utf8(const wchar_t* text, int length = -1);

}  // namespace dunmora::desktop::windows
