#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include <fmt/format.h>

#include "desktop/random.hpp"

namespace dunmora::desktop {

util::Expected<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (count > std::numeric_limits<ULONG>::max()) return util::fail("random_bytes: request too large");
    NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return util::fail(fmt::format("BCryptGenRandom failed (0x{:08x})", static_cast<unsigned long>(status)));
    return bytes;
}

}  // namespace dunmora::desktop
