/*
 * Converts text between UTF-8 and UTF-16 and turns a Win32 error code into one line of UTF-8. Both
 * conversions call the system twice, first for the size and then for the text, and give an empty
 * string when the sizing call fails.
 */
#include "desktop/windows/error_text.hpp"

#include <windows.h>

namespace dunmora::desktop::windows {

std::string utf16_to_utf8(const wchar_t* text, int length) {
    if (!text) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    // With length -1 the system counts the terminating null too: L"ab" gives 3 bytes, and the
    // third is dropped here.
    if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

std::wstring utf8_to_utf16(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = n ? utf16_to_utf8(buffer, static_cast<int>(n)) : "unknown error";
    if (buffer) LocalFree(buffer);
    // System messages usually end in a full stop and a line break; cutting them lets the code
    // follow directly, as in "Access is denied (os error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace dunmora::desktop::windows
