// Random bytes from the operating system's cryptographic source, for secrets, tokens and
// session ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/expected.hpp"

namespace dunmora::desktop {

// `count` bytes from the system source (getrandom / BCryptGenRandom), or the system's error.
util::Expected<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// `count` random bytes as lower-case hexadecimal text (2 * count characters).
util::Expected<std::string> random_hex(std::size_t count);

// A version 4 UUID in its 36-character lower-case text form.
util::Expected<std::string> random_uuid_v4();

}  // namespace dunmora::desktop
