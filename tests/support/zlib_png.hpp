// An independent PNG writer and reader for tests, on zlib: 8-bit RGBA and RGB, every filter
// type, no interlacing. Tests use it to make PNG files and to check the program's ones.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.hpp"

namespace dunmora::testing {

namespace zlib_png_detail {

inline void put32(std::string& out, std::uint32_t v) {
    // PNG stores numbers with the highest byte first: 258 becomes 00 00 01 02.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
inline std::uint32_t get32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    // The cast keeps bytes above 0x7F from being sign-extended: 0x89 would otherwise set all the
    // higher bits of `v`. The caller makes sure that four bytes are there.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
inline void chunk(std::string& out, std::string_view type, std::string_view data) {
    // The length counts the data alone, while the checksum covers type and data, which is why
    // those two are joined in `body` first.
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace zlib_png_detail

inline std::string encode_png(const platform::RgbaImage& image) {
    using namespace zlib_png_detail;
    std::string raw;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Each row starts with its filter type, here 0 for unfiltered. A 2 by 2 image gives 2 * (1
        // + 8) = 18 raw bytes.
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(image.pixels.data()) + std::size_t{y} * image.width * 4,
                   std::size_t{image.width} * 4);
    }
    // compressBound gives the worst case for the buffer; compress then sets `size` to the bytes
    // really written, and the rest is cut off.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, image.width);
    put32(ihdr, image.height);
    // Bit depth 8, colour type 6 (RGBA), then compression, filter method and interlacing, all 0.
    // The explicit length is needed because the text contains zero bytes.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

inline std::optional<platform::RgbaImage> decode_png(std::string_view png) {
    using namespace zlib_png_detail;
    if (png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    std::size_t at = 8;
    std::uint32_t width = 0, height = 0;
    int colour = -1;
    std::string idat;
    bool ended = false;
    // A chunk takes 12 bytes besides its data: length, type and checksum.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = get32(png, at);
        // The loop condition keeps this subtraction from going below zero, and comparing this way
        // keeps a huge length from overflowing a sum.
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, length);
        if (type == "IHDR") {
            // The length is tested first, so the indexes up to 12 are within the data. Anything
            // but 8 bits per channel without interlacing is refused.
            if (length != 13 || data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return std::nullopt;
            width = get32(data, 0);
            height = get32(data, 4);
            colour = static_cast<unsigned char>(data[9]);
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks, even in mid-row, so it
            // is joined before unpacking.
            idat += data;
        } else if (type == "IEND") {
            ended = true;
            break;
        }
        at += 12 + length;
    }
    // A missing IHDR leaves `colour` at -1 and is refused here too. The size limit bounds the
    // buffers below: at most (8192 * 4 + 1) * 8192 bytes, about 256 MiB, for `raw`.
    if (!ended || (colour != 6 && colour != 2) || width == 0 || height == 0 || width > 8192 || height > 8192)
        return std::nullopt;
    const std::size_t channels = colour == 6 ? 4 : 3;
    const std::size_t stride = width * channels;
    std::string raw((stride + 1) * height, '\0');
    uLongf size = static_cast<uLongf>(raw.size());
    // The unpacked data must fill `raw` exactly: too much makes uncompress fail, and too little is
    // caught by the size comparison.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                   static_cast<uLong>(idat.size())) != Z_OK ||
        size != raw.size())
        return std::nullopt;
    std::vector<std::uint8_t> rows(stride * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto filter = static_cast<unsigned char>(raw[y * (stride + 1)]);
        const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data()) + y * (stride + 1) + 1;
        std::uint8_t* row = rows.data() + y * stride;
        const std::uint8_t* up = y ? row - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // The neighbours are the same channel of the pixel to the left (a), above (b) and
            // above left (c), 0 outside the image. They come from decoded rows, so rows and bytes
            // must be handled in ascending order.
            const int a = i >= channels ? row[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= channels) ? up[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                // The Paeth filter takes the neighbour closest to a + b - c, with ties going to a,
                // then b. For a = 10, b = 20, c = 15, p is 15, the distances are 5, 5 and 0, and c
                // is taken.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: return std::nullopt;
            }
            // The sum wraps at 256, as the filters require: 250 + 10 gives 4.
            row[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
        for (std::size_t k = 0; k < 3; ++k) image.pixels[p * 4 + k] = rows[p * channels + k];
        // RGB files have no alpha, so their pixels become opaque.
        image.pixels[p * 4 + 3] = channels == 4 ? rows[p * 4 + 3] : 255;
    }
    return image;
}

// The two functions as an ImageCodec.
class ZlibPngCodec final : public platform::ImageCodec {
public:
    std::optional<std::string> encode_png(const platform::RgbaImage& image) const override {
        // The qualification is needed: a plain encode_png would find this member function and call
        // itself without end.
        return testing::encode_png(image);
    }
    std::optional<platform::RgbaImage> decode_png(std::string_view png) const override {
        return testing::decode_png(png);
    }
};

}  // namespace dunmora::testing
