// The link scheme under HKCU\Software\Classes: the system starts the program with the link
// as its argument, and a start while the program runs hands it over like any later start.
#pragma once

#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop::windows {

// Writes HKCU\Software\Classes\SCHEME: "URL:SCHEME" as its default value, an empty
// "URL Protocol" value, DefaultIcon "EXE",0 and shell\open\command "EXE" "%1".
util::Status register_url_scheme(std::string_view scheme, std::wstring_view exe_path);

// The running program's full path.
std::wstring current_exe_path_wide();

}  // namespace dunmora::desktop::windows
