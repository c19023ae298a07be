// Decoded images and the codec that turns them into PNG files and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunmora::platform {

// Pixels in the byte order R, G, B, A with straight alpha, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
    bool operator==(const RgbaImage&) const = default;
};

// The Windows build encodes and decodes with the system's imaging component.
class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // An 8-bit RGBA PNG file of the image; none when encoding fails.
    virtual std::optional<std::string> encode_png(const RgbaImage& image) const = 0;
    // The image of a PNG file; none when it cannot be decoded.
    virtual std::optional<RgbaImage> decode_png(std::string_view png) const = 0;
};

}  // namespace dunmora::platform
