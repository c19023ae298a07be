// Reducing a language text to one of the nine interface languages.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dunmora::desktop {

// "en", "zh-CN", "zh-TW", "zh-HK", "fr", "de", "ja", "ko", "ru"; "en" is the default.
inline constexpr std::string_view kLocales[] = {"en", "zh-CN", "zh-TW", "zh-HK", "fr", "de", "ja", "ko", "ru"};

// One of kLocales for any text. Exact, case-sensitive comparisons: the listed Chinese forms
// by their whole text, the other languages by their first two bytes; everything else "en".
std::string_view match_locale(std::string_view tag);

// match_locale of the first of the system's preferred languages, "en" when it names none.
std::string_view locale_from_preferred(std::span<const std::string> preferred);

// The user's interface language as the system reports it, reduced by match_locale.
std::string_view system_locale();

}  // namespace dunmora::desktop
