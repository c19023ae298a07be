// Small text helpers shared by the configuration and the engine.
#pragma once

#include <string>
#include <system_error>
#include <string_view>

namespace dunmora::util {

// s without the characters of Unicode's White_Space property at both ends (UTF-8).
std::string_view trim_unicode(std::string_view s);

// Nothing left after trimming Unicode white space.
inline bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// Well-formed UTF-8: no stray or missing continuation bytes, overlong forms or surrogates.
bool is_valid_utf8(std::string_view s);

// Equal when ASCII letters are compared without case; other bytes exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The system's message for an error, with " (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace dunmora::util
