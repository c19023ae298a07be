// How tests find the running program's settings page.
//
// When the environment variable DUNMORA_TEST_URL_FILE names a file, the program writes the
// page's address (with the launch secret in its fragment) to that file once the bridge
// listens, so that a test can connect to it as the settings window would. The variable is
// for tests only: nothing else sets it, and without it nothing is written.
#pragma once

#include <string_view>

#include "util/expected.hpp"

namespace dunmora::bridge {

inline constexpr const char* kTestUrlFileVariable = "DUNMORA_TEST_URL_FILE";

// Writes `url` to the file DUNMORA_TEST_URL_FILE names (all at once: a reader sees the whole
// address or no file); does nothing when the variable is unset or empty.
util::Status write_test_url_file(std::string_view url);

}  // namespace dunmora::bridge
