/*
 * Checks PNG structure and turns plain 8-bit RGB or RGBA files into RGBA pixels. The decoder first
 * runs the completeness check, and its later chunk walk and header reads rely on that check for
 * their bounds. It then joins the compressed chunks, inflates them into filtered rows and undoes
 * the filters from the top row down, since a row may be predicted from the one above. Failures
 * come back as false or an empty optional.
 */
#include "platform/png.hpp"

#include <cstdlib>
#include <string>

#include <zlib.h>

namespace dunmora::platform {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

// Reads a big-endian number without a bounds check, so callers must know that four bytes exist at
// `at`. Going through unsigned char keeps a byte such as 0xFF from sign-extending over the higher
// bits.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

constexpr std::uint32_t kMaxPlainSide = 4096;

// The Paeth predictor of the PNG filters.
std::uint8_t paeth(int a, int b, int c) {
    // With a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is chosen. Ties
    // go to a, then b; another order would decode different pixels.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Inflates `compressed` into exactly `size` bytes; false for anything else.
bool inflate_exactly(const std::string& compressed, std::vector<std::uint8_t>& out, std::size_t size) {
    out.assign(size + 1, 0);  // one byte more: data beyond the rows shows as a longer output
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    out.resize(size);
    // Z_STREAM_END rules out a truncated stream, the count a short one.
    return status == Z_STREAM_END && produced == size;
}

}  // namespace

// A shorter input yields a shorter substr, which compares unequal.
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
    // Length, type and CRC take 12 bytes. `at` never passes the end, so the subtractions here and
    // below cannot wrap.
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = be32(bytes, at);
        if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12) return false;
        const std::string_view type = bytes.substr(at + 4, 4);
        if (first && type != "IHDR") return false;
        first = false;
        const auto* typed = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
        // The CRC covers the type and the data but not the length field.
        const auto crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), typed, length + 4));
        if (crc != be32(bytes, at + 8 + length)) return false;
        at += 12 + length;
        if (type == "IEND") return length == 0 && at == bytes.size();
    }
    return false;
}

std::optional<RgbaImage> decode_plain_png(std::string_view bytes) {
    if (!is_complete_png(bytes)) return std::nullopt;
    if (be32(bytes, 8) != 13) return std::nullopt;
    const std::uint32_t width = be32(bytes, 16), height = be32(bytes, 20);
    const auto header = [&](std::size_t i) { return static_cast<unsigned char>(bytes[24 + i]); };
    const unsigned depth = header(0), colour = header(1), interlace = header(4);
    if (depth != 8 || (colour != 2 && colour != 6) || header(2) != 0 || header(3) != 0 || interlace != 0)
        return std::nullopt;
    // The cap bounds the inflated size at (4 × 4096 + 1) × 4096 = 67,112,960 bytes, which fits
    // zlib's 32-bit counters.
    if (width == 0 || height == 0 || width > kMaxPlainSide || height > kMaxPlainSide) return std::nullopt;
    std::string compressed;
    for (std::size_t at = 8; at < bytes.size();) {  // the chunks are known to lie within the file
        const std::uint32_t length = be32(bytes, at);
        // One zlib stream may be split across IDAT chunks at any byte, so they are joined before
        // inflating.
        if (bytes.substr(at + 4, 4) == "IDAT") compressed.append(bytes.substr(at + 8, length));
        at += 12 + length;
    }
    const std::size_t channels = colour == 6 ? 4 : 3;
    const std::size_t stride = std::size_t{width} * channels;
    std::vector<std::uint8_t> rows;
    // Each row carries a leading filter byte: an RGB image 2 pixels wide has 7 bytes per row.
    if (!inflate_exactly(compressed, rows, (stride + 1) * height)) return std::nullopt;

    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t{width} * height * 4);
    // The row above the first counts as zeros.
    std::vector<std::uint8_t> previous(stride, 0), current(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &rows[y * (stride + 1)];
        const std::uint8_t filter = row[0];
        for (std::size_t i = 0; i < stride; ++i) {
            const int left = i >= channels ? current[i - channels] : 0;
            const int up = previous[i];
            const int up_left = i >= channels ? previous[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: break;
            case 1: predicted = left; break;
            case 2: predicted = up; break;
            case 3: predicted = (left + up) / 2; break;
            case 4: predicted = paeth(left, up, up_left); break;
            default: return std::nullopt;
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
            current[i] = static_cast<std::uint8_t>(row[1 + i] + predicted);
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = &image.pixels[(std::size_t{y} * width + x) * 4];
            const std::uint8_t* in = &current[x * channels];
            px[0] = in[0];
            px[1] = in[1];
            px[2] = in[2];
            px[3] = channels == 4 ? in[3] : 255;
        }
        // The finished row becomes the one above; the old contents left in `current` are
        // overwritten before being read.
        std::swap(previous, current);
    }
    return image;
}

}  // namespace dunmora::platform
