#include "platform/png.hpp"

#include <zlib.h>

namespace dunmora::platform {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

bool has_png_signature(std::string_view bytes) { return bytes.substr(0, kSignature.size()) == kSignature; }

std::optional<PngSize> png_size(std::string_view bytes) {
    // Signature, then length 13, "IHDR", width, height.
    if (!has_png_signature(bytes) || bytes.size() < 8 + 8 + 13) return std::nullopt;
    if (be32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return PngSize{be32(bytes, 16), be32(bytes, 20)};
}

bool is_complete_png(std::string_view bytes) {
    if (!has_png_signature(bytes)) return false;
    std::size_t at = kSignature.size();
    bool first = true;
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = be32(bytes, at);
        if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12) return false;
        const std::string_view type = bytes.substr(at + 4, 4);
        if (first && type != "IHDR") return false;
        first = false;
        const auto* typed = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
        const auto crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), typed, length + 4));
        if (crc != be32(bytes, at + 8 + length)) return false;
        at += 12 + length;
        if (type == "IEND") return length == 0 && at == bytes.size();
    }
    return false;
}

}  // namespace dunmora::platform
