// Structure checks on PNG files, and the decoding of the plain ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/image.hpp"

namespace dunmora::platform {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PngSize&) const = default;
};

// The eight signature bytes come first.
bool has_png_signature(std::string_view bytes);

// Width and height from the IHDR chunk that must follow the signature.
std::optional<PngSize> png_size(std::string_view bytes);

// The whole file is there: the signature, IHDR first, every chunk within the file with a
// matching CRC, and an empty IEND chunk that ends exactly at the end of the file.
bool is_complete_png(std::string_view bytes);

// The pixels of a plain PNG file: 8-bit RGB or RGBA, not interlaced, any of the five row
// filters (the program's own icons are such files). None for every other kind (palette, grey,
// 16-bit, interlaced), a file that is not complete, or pixel data that does not inflate to
// exactly the rows the header promises; such files are for a full decoder.
std::optional<RgbaImage> decode_plain_png(std::string_view bytes);

}  // namespace dunmora::platform
