/*
 * Maps language tags to interface languages by two separate rules. match_locale compares Chinese
 * tags whole and the others by their first two bytes, while page_locale accepts whole tags only,
 * so "de-AT" is "de" for the first and "en" for the second. The wrappers around them look at the
 * first preferred language only; later ones are not tried.
 */
#include "desktop/locale_match.hpp"

#include <algorithm>

#include "desktop/locale.hpp"

namespace dunmora::desktop {
namespace {

bool any_of(std::string_view tag, std::initializer_list<std::string_view> forms) {
    return std::find(forms.begin(), forms.end(), tag) != forms.end();
}

}  // namespace

std::string_view match_locale(std::string_view tag) {
    if (any_of(tag, {"zh", "zh_CN", "zh-CN", "zh-Hans", "zh-Hans-CN"})) return "zh-CN";
    if (any_of(tag, {"zh_TW", "zh-TW", "zh-Hant", "zh-Hant-TW"})) return "zh-TW";
    if (any_of(tag, {"zh_HK", "zh-HK", "zh-Hant-HK"})) return "zh-HK";
    if (tag.size() >= 2) {
        // A Chinese tag missing from the lists above, such as "zh-SG", matches no code here and
        // ends as "en".
        const std::string_view head = tag.substr(0, 2);
        for (const std::string_view code : {"en", "fr", "de", "ja", "ko", "ru"}) {
            if (head == code) return code;
        }
    }
    return "en";
}

std::string_view locale_from_preferred(std::span<const std::string> preferred) {
    if (preferred.empty()) return "en";
    return match_locale(preferred.front());
}

std::string_view system_locale() {
    const auto preferred = desktop::preferred_ui_languages();
    // The returned view outlives the local list because match_locale returns string literals, not
    // parts of its argument.
    return locale_from_preferred(preferred);
}

std::string_view page_locale(std::string_view tag) {
    struct Alias {
        std::string_view tag;
        std::string_view code;
    };
    static constexpr Alias kAliases[] = {
        {"zh", "zh-CN"},    {"zh_CN", "zh-CN"},      {"zh-Hans", "zh-CN"}, {"zh-Hans-CN", "zh-CN"},
        {"zh-HK", "zh-HK"}, {"zh_HK", "zh-HK"},      {"zh-Hant-HK", "zh-HK"},
        {"zh-TW", "zh-TW"}, {"zh_TW", "zh-TW"},      {"zh-Hant", "zh-TW"}, {"zh-Hant-TW", "zh-TW"},
        {"en", "en"},       {"en-US", "en"},         {"en-GB", "en"},
        {"fr", "fr"},       {"fr-FR", "fr"},         {"de", "de"},         {"de-DE", "de"},
        {"ja", "ja"},       {"ja-JP", "ja"},         {"ko", "ko"},         {"ko-KR", "ko"},
        {"ru", "ru"},       {"ru-RU", "ru"},
    };
    for (const auto& alias : kAliases)
        if (alias.tag == tag) return alias.code;
    // With the alias table as it stands, "zh-CN" is the one code first found here; the other eight
    // are already aliases of themselves.
    for (const std::string_view code : kLocales)
        if (code == tag) return code;
    return "en";
}

std::string_view page_locale_for(std::string_view configured, std::span<const std::string> preferred) {
    // A configured text that page_locale doesn't know gives "en"; the preferred languages are not
    // consulted then.
    if (!configured.empty()) return page_locale(configured);
    return page_locale(preferred.empty() ? std::string_view("en") : std::string_view(preferred.front()));
}

}  // namespace dunmora::desktop
