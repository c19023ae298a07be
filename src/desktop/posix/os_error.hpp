// The failure for an errno value: the system's message with " (os error N)".
#pragma once

#include <system_error>

#include "util/expected.hpp"
#include "util/text.hpp"

namespace dunmora::desktop {

inline util::Error os_error(int code) { return util::fail(util::os_error_text(std::error_code(code, std::generic_category()))); }

}  // namespace dunmora::desktop
