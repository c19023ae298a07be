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

// The settings page's own rule, which differs from match_locale: its alias table by whole,
// case-sensitive texts ("zh", "zh_CN", "zh-Hans", "en-US", "de-DE", ...), else the text itself
// when it is one of kLocales, else "en" (so "de-AT", "fr_CA" and "ZH-CN" give "en").
std::string_view page_locale(std::string_view tag);

// The language the settings page shows with `configured` as GeneralConfig.language:
// page_locale of it; when it is empty, page_locale of the browser's language, which follows
// the system's first preferred language ("en" when the system names none).
std::string_view page_locale_for(std::string_view configured, std::span<const std::string> preferred);

}  // namespace dunmora::desktop
