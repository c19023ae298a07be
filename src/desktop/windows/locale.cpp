#include <windows.h>

#include "desktop/locale.hpp"
#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop {

std::vector<std::string> preferred_ui_languages() {
    ULONG count = 0;
    ULONG length = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0) return {};
    std::wstring buffer(length, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) return {};
    // A list of texts, each ended by a null character, the whole list by one more.
    std::vector<std::string> tags;
    for (std::size_t start = 0; start < buffer.size() && buffer[start] != L'\0';) {
        const std::size_t end = buffer.find(L'\0', start);
        const std::size_t stop = end == std::wstring::npos ? buffer.size() : end;
        tags.push_back(windows::utf16_to_utf8(buffer.data() + start, static_cast<int>(stop - start)));
        start = stop + 1;
    }
    return tags;
}

}  // namespace dunmora::desktop
