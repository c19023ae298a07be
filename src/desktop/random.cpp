/*
 * Both functions take their bytes from random_bytes, hand its error on unchanged, and otherwise
 * only turn the bytes into text.
 */
#include "desktop/random.hpp"

#include <fmt/format.h>

namespace dunmora::desktop {

util::Expected<std::string> random_hex(std::size_t count) {
    auto bytes = random_bytes(count);
    if (!bytes) return bytes.take_error();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::uint8_t b : *bytes) {
        // The high half comes first: 0xa7 gives "a7", and 0x05 keeps its leading zero as "05".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

util::Expected<std::string> random_uuid_v4() {
    auto bytes = random_bytes(16);
    if (!bytes) return bytes.take_error();
    auto& b = *bytes;
    // The masks keep the random low bits: 0xbc becomes 0x4c here, and 0xff becomes 0xbf in the
    // next line.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                       "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                       b[14], b[15]);
}

}  // namespace dunmora::desktop
