/*
 * Picks one image out of an icon file and returns it as PNG. icon_entry_png parses the directory,
 * chooses the entry nearest in width and looks at the data's signature: PNG bytes are returned
 * unchanged once they decode, while anything else goes through decode_ico_bitmap and is encoded.
 * The byte readers check no bounds themselves, so each parser compares lengths before it reads.
 */
#include "platform/ico.hpp"

#include <cstdlib>

#include "platform/png.hpp"

namespace dunmora::platform {
namespace {

constexpr std::uint32_t kMaxBitmapSide = 1024;

// Little-endian; the caller must ensure that at + 1 is in range. The casts to unsigned char keep
// bytes above 127 from being sign-extended where char is signed.
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
std::uint8_t byte_at(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

// Bytes of one row of `bits`-per-pixel pixels, padded to whole 32-bit words.
std::uint64_t row_stride(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

util::Expected<std::vector<IcoEntry>> parse_ico_directory(std::string_view file) {
    if (file.size() < 6) return util::fail("icon file too short");
    if (le16(file, 0) != 0 || le16(file, 2) != 1) return util::fail("not an icon file");
    const std::uint16_t count = le16(file, 4);
    // Covers the whole directory at once, so the loop can read its 16-byte entries unchecked:
    // three entries need 6 + 48 = 54 bytes.
    if (file.size() < 6 + std::size_t{count} * 16) return util::fail("icon directory truncated");
    std::vector<IcoEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + i * 16;
        IcoEntry e;
        e.width = byte_at(file, at) == 0 ? 256 : byte_at(file, at);
        e.height = byte_at(file, at + 1) == 0 ? 256 : byte_at(file, at + 1);
        e.bit_count = le16(file, at + 6);
        e.size = le32(file, at + 8);
        e.offset = le32(file, at + 12);
        // The offset is compared first so that the subtraction cannot wrap; adding offset and size
        // in 32 bits could overflow and pass. One bad entry rejects the whole file.
        if (e.size == 0 || e.offset > file.size() || e.size > file.size() - e.offset)
            return util::fail("icon entry outside the file");
        entries.push_back(e);
    }
    return entries;
}

std::size_t nearest_icon_entry(const std::vector<IcoEntry>& entries, std::uint32_t size) {
    std::size_t best = 0;
    // Signed 64-bit values let the difference go below zero before its absolute value is taken.
    // Reading entries[0] is why the list must not be empty.
    std::int64_t best_diff = std::llabs(static_cast<std::int64_t>(entries[0].width) - size);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::int64_t diff = std::llabs(static_cast<std::int64_t>(entries[i].width) - size);
        // Strictly less keeps the earlier entry on a tie: for size 28, widths 24 and 32 are both 4
        // away and the first listed wins.
        if (diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    return best;
}

std::string_view icon_entry_data(std::string_view file, const IcoEntry& entry) {
    return file.substr(entry.offset, entry.size);
}

util::Expected<RgbaImage> decode_ico_bitmap(std::string_view data) {
    if (data.size() < 40) return util::fail("bitmap header truncated");
    const std::uint32_t header_size = le32(data, 0);
    const auto width = static_cast<std::int32_t>(le32(data, 4));
    const auto double_height = static_cast<std::int32_t>(le32(data, 8));
    const std::uint16_t bits = le16(data, 14);
    const std::uint32_t compression = le32(data, 16);
    const std::uint32_t colours_used = le32(data, 32);
    if (header_size < 40 || header_size > data.size()) return util::fail("bad bitmap header size");
    if (compression != 0) return util::fail("compressed bitmap");
    // The stored height counts the colour rows and the mask rows together, so a 32-pixel icon
    // stores 64 and an odd value is invalid.
    if (width <= 0 || double_height <= 0 || double_height % 2 != 0) return util::fail("bad bitmap size");
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(double_height / 2);
    if (w > kMaxBitmapSide || h > kMaxBitmapSide) return util::fail("bitmap too large");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return util::fail("unsupported bit count");

    std::uint64_t palette_count = 0;
    if (bits <= 8) {
        // A stored count of 0 means the full palette, such as 16 colours at 4 bits.
        palette_count = colours_used ? colours_used : (1u << bits);
        if (palette_count > (1u << bits)) return util::fail("bad palette size");
    }
    const std::uint64_t palette_at = header_size;
    const std::uint64_t colour_at = palette_at + palette_count * 4;
    // Rows are padded to 4 bytes: 17 pixels at 24 bits take 51 bytes, and (408 + 31) / 32 * 4
    // gives 52.
    const std::uint64_t colour_stride = row_stride(w, bits);
    const std::uint64_t mask_at = colour_at + colour_stride * h;
    const std::uint64_t mask_stride = row_stride(w, 1);
    // Guarantees that the palette and all colour rows lie inside the data, which the unchecked
    // reads in the pixel loop depend on.
    if (mask_at > data.size()) return util::fail("bitmap data truncated");
    // A missing or cut-off mask is no error; it is then ignored as a whole.
    const bool has_mask = mask_at + mask_stride * h <= data.size();

    RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint64_t row = colour_at + colour_stride * (h - 1 - y);  // stored bottom up
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &image.pixels[(std::size_t{y} * w + x) * 4];
            std::uint8_t b = 0, g = 0, r = 0, a = 255;
            if (bits >= 24) {
                const std::uint64_t at = row + std::uint64_t{x} * (bits / 8);
                b = byte_at(data, at);
                g = byte_at(data, at + 1);
                r = byte_at(data, at + 2);
                if (bits == 32) {
                    a = byte_at(data, at + 3);
                    any_alpha = any_alpha || a != 0;
                }
            } else {
                const std::uint64_t bit = std::uint64_t{x} * bits;
                const std::uint8_t packed = byte_at(data, row + bit / 8);
                // The leftmost pixel sits in the highest bits: at 4 bits, pixel 0 is shifted by 4
                // and pixel 1 by 0.
                const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                const unsigned index = (packed >> shift) & ((1u << bits) - 1);
                // A palette may hold fewer colours than the bit count allows, so an index beyond
                // it would read pixel data as a colour.
                if (index >= palette_count) return util::fail("palette index out of range");
                const std::uint64_t entry = palette_at + std::uint64_t{index} * 4;
                b = byte_at(data, entry);
                g = byte_at(data, entry + 1);
                r = byte_at(data, entry + 2);
            }
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = a;
        }
    }
    // A single non-zero alpha byte makes the alpha channel count for the whole image, and the mask
    // is then not consulted.
    if (bits == 32 && any_alpha) return image;

    // No alpha channel: the AND mask (1 = transparent) decides; without one, all opaque.
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint64_t row = mask_at + mask_stride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &image.pixels[(std::size_t{y} * w + x) * 4];
            const bool transparent = has_mask && ((byte_at(data, row + x / 8) >> (7 - x % 8)) & 1);
            if (transparent) {
                // Colour is cleared along with alpha, so transparent pixels come out as four zero
                // bytes.
                px[0] = px[1] = px[2] = px[3] = 0;
            } else {
                // Needed for 32-bit images whose alpha is all 0, which would otherwise stay
                // invisible.
                px[3] = 255;
            }
        }
    }
    return image;
}

std::optional<std::string> icon_entry_png(std::string_view file, std::uint32_t size, const ImageCodec& codec) {
    auto entries = parse_ico_directory(file);
    if (!entries || entries->empty()) return std::nullopt;
    const IcoEntry& entry = (*entries)[nearest_icon_entry(*entries, size)];
    const std::string_view data = icon_entry_data(file, entry);
    if (has_png_signature(data)) {
        auto decoded = codec.decode_png(data);
        // The decoded pixels serve only as a check here; the caller receives the original bytes,
        // not a re-encoded copy.
        if (!decoded || decoded->width != entry.width || decoded->height != entry.height) return std::nullopt;
        return std::string(data);
    }
    auto decoded = decode_ico_bitmap(data);
    if (!decoded || decoded->width != entry.width || decoded->height != entry.height) return std::nullopt;
    return codec.encode_png(*decoded);
}

}  // namespace dunmora::platform
