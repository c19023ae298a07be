// POSIX locale variables ("zh_TW.UTF-8") stand in for the preferred-language list.
#include <cstdlib>

#include "desktop/locale.hpp"

namespace dunmora::desktop {

std::vector<std::string> preferred_ui_languages() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string tag(value);
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX") return {};
        return {tag};
    }
    return {};
}

}  // namespace dunmora::desktop
