// The user's preferred interface languages as the system reports them, most preferred first
// (tags such as "en-US" or "zh-TW"); empty when the system names none.
#pragma once

#include <string>
#include <vector>

namespace dunmora::desktop {

std::vector<std::string> preferred_ui_languages();

}  // namespace dunmora::desktop
