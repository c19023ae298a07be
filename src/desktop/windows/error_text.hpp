// The system's message for a Win32 error code, as UTF-8, with " (os error N)"; and the
// conversions between UTF-8 and the wide text of the W functions.
#pragma once

#include <string>
#include <string_view>

namespace dunmora::desktop::windows {

std::string error_text(unsigned long code);
std::string utf16_to_utf8(const wchar_t* text, int length = -1);
std::wstring utf8_to_utf16(std::string_view text);

}  // namespace dunmora::desktop::windows
