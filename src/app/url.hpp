// Links as the system hands them over: parsed and serialized the way web browsers do, for
// the part of that grammar links of the program's own scheme use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dunmora::app {

// The serialized form of `input` when it is a valid absolute URL: surrounding C0 controls
// and spaces stripped, tabs and line breaks removed, the scheme lower-cased, the host, path,
// query and fragment percent-encoded by their rules, "." and ".." path segments resolved.
// None when it is not a URL (no scheme, a forbidden character in the host, a bad port,
// text that is not UTF-8). Special schemes (http, https, ws, wss, ftp, file) are accepted
// with ASCII host names only.
std::optional<std::string> serialize_url(std::string_view input);

}  // namespace dunmora::app
