// Reading icon (ICO) files: the directory, the entry nearest to a wanted size, and the
// entries' images, PNG or BMP. Every offset and length is checked against the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.hpp"
#include "util/expected.hpp"

namespace dunmora::platform {

struct IcoEntry {
    std::uint32_t width = 0;    // a stored 0 means 256
    std::uint32_t height = 0;   // likewise
    std::uint16_t bit_count = 0;
    std::uint32_t size = 0;     // bytes of the image data
    std::uint32_t offset = 0;   // from the start of the file
    bool operator==(const IcoEntry&) const = default;
};

// The directory of an icon file: reserved 0, type 1, the count, then one 16-byte entry
// each, every entry's data non-empty and inside the file.
util::Expected<std::vector<IcoEntry>> parse_ico_directory(std::string_view file);

// The index of the entry whose width is nearest to `size`; on a tie the earlier entry.
// The list must not be empty.
std::size_t nearest_icon_entry(const std::vector<IcoEntry>& entries, std::uint32_t size);

// The entry's image data (the directory has checked that it lies inside the file).
std::string_view icon_entry_data(std::string_view file, const IcoEntry& entry);

// A BMP entry (BITMAPINFOHEADER, colour rows bottom up, AND mask) as RGBA. 32-bit entries
// keep their alpha (all alpha 0 means none: the AND mask decides); 24-, 8-, 4- and 1-bit
// entries are opaque where the AND mask is 0.
util::Expected<RgbaImage> decode_ico_bitmap(std::string_view data);

// The entry of `file` nearest to `size` as a PNG file: PNG data is checked by decoding it,
// BMP data is decoded and encoded; the decoded size must equal the directory's.
std::optional<std::string> icon_entry_png(std::string_view file, std::uint32_t size, const ImageCodec& codec);

}  // namespace dunmora::platform
