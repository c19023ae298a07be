// Structure checks on PNG files, without decoding their pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace dunmora::platform
