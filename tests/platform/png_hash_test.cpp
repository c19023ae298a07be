/*
 * Checks the hashing, Base64 and PNG helpers against fixed vectors and against PNG files built
 * here. The PNG tests start from a file made by the test writer, then cut it, flip a bit or
 * rewrite its header to see what the checker and the plain decoder refuse. To cover the row
 * filters, png_with_filter applies the chosen filter itself and packs the result with zlib. The
 * decoded pixels must then equal the image it started from.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/png.hpp"
#include "support/zlib_png.hpp"
#include "util/base64.hpp"
#include "util/siphash.hpp"

namespace dunmora {
namespace {

std::string bytes_0_to(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00 .. 0f, little endian
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, ReferenceVectorsOfSipHash24) {
    // From the reference implementation's vectors (key 00 .. 0f, message 00 .. n-1).
    EXPECT_EQ(util::siphash24(kK0, kK1, bytes_0_to(0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(util::siphash24(kK0, kK1, bytes_0_to(1)), 0x74f839c593dc67fdULL);
    // Eight bytes fill exactly one 64-bit word, while 15 leave seven for the final word, so both
    // the full-word path and the tail are covered.
    EXPECT_EQ(util::siphash24(kK0, kK1, bytes_0_to(8)), 0x93f5f5799a932462ULL);
    // The example of the SipHash paper, appendix A: 15 bytes.
    EXPECT_EQ(util::siphash24(kK0, kK1, bytes_0_to(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, SipHash13WithZeroKeysNamesIconCacheFiles) {
    EXPECT_EQ(util::siphash13(0, 0, std::string("abc\xFF")), 0xef09e0f4895a251dULL);
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(util::base64_encode(c.in), c.out) << c.in;
    // The explicit length is needed because the text contains a zero byte; without it the string
    // would end after two bytes. FF FE 00 gives the values 63, 63, 56, 0, or "//4A", and the lone
    // 3F gives "Pw==".
    EXPECT_EQ(util::base64_encode(std::string("\xFF\xFE\x00\x3F", 4)), "//4APw==");
}

TEST(PngCheck, OnlyWholeFilesWithValidChunksAreComplete) {
    platform::RgbaImage image{3, 2, std::vector<std::uint8_t>(24, 0x80)};
    const std::string png = testing::encode_png(image);
    EXPECT_TRUE(platform::is_complete_png(png));
    EXPECT_EQ(platform::png_size(png), (platform::PngSize{3, 2}));
    for (std::size_t cut = 0; cut < png.size(); ++cut)
        EXPECT_FALSE(platform::is_complete_png(png.substr(0, cut))) << "cut at " << cut;

    std::string flipped = png;
    // The signature takes 8 bytes and the IHDR chunk 25, so the next chunk starts at 33 and byte
    // 40 is the last letter of its type. The CRC covers the type as well as the data.
    flipped[40] = static_cast<char>(flipped[40] ^ 0x01);  // inside IDAT: the CRC no longer matches
    EXPECT_FALSE(platform::is_complete_png(flipped));
    EXPECT_FALSE(platform::is_complete_png(png + "x"));
    EXPECT_FALSE(platform::is_complete_png(std::string("GIF89a") + png.substr(6)));
    // IEND missing, the file ending after IDAT.
    EXPECT_FALSE(platform::is_complete_png(png.substr(0, png.size() - 12)));
    // Four bytes end before any header, so the size comes back empty.
    EXPECT_FALSE(platform::png_size("\x89PNG"));
}

// The image as a PNG file whose rows all use `filter` (0 to 4), of `colour` type 2 or 6.
std::string png_with_filter(const platform::RgbaImage& image, int filter, int colour = 6) {
    // Colour type 2 stores no alpha, so the fourth byte of each pixel is left out of the rows.
    const std::size_t channels = colour == 6 ? 4 : 3;
    const std::size_t stride = image.width * channels;
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (std::size_t k = 0; k < channels; ++k) rows.push_back(image.pixels[(y * image.width + x) * 4 + k]);
    std::string raw;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(static_cast<char>(filter));
        for (std::size_t i = 0; i < stride; ++i) {
            // a is the byte to the left, b the one above and c the one above left, each 0 outside
            // the image. Left means a whole pixel back, hence the step of channels bytes.
            const int a = i >= channels ? rows[y * stride + i - channels] : 0;
            const int b = y ? rows[(y - 1) * stride + i] : 0;
            const int c = y && i >= channels ? rows[(y - 1) * stride + i - channels] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Indexed by filter type: none, left, above, average, Paeth. Paeth takes the neighbour
            // nearest to a + b - c, ties going to a, then b. With a = 10, b = 20, c = 12, p is 18
            // and the distances are 8, 2 and 6, so b is chosen.
            const int predicted[] = {0, a, b, (a + b) / 2, (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)};
            // The difference wraps modulo 256: 5 - 20 is stored as 241, and a reader adding 20
            // gets 261, which is 5 again in a byte.
            raw.push_back(static_cast<char>(rows[y * stride + i] - predicted[filter]));
        }
    }
    // The test writer's header and chunks, with these rows.
    std::string png = testing::encode_png(platform::RgbaImage{image.width, image.height,
                                                              std::vector<std::uint8_t>(image.pixels.size())});
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    // compress() has replaced the worst-case bound in size with the real length; the unused tail
    // must not get into IDAT.
    packed.resize(size);
    // The header data starts at 16, after the signature, the chunk length and the type. Its byte 9
    // is the colour type, and changing it calls for a new CRC, so the chunk is written afresh.
    std::string ihdr = png.substr(16, 13);
    ihdr[9] = static_cast<char>(colour);
    std::string out = png.substr(0, 8);
    testing::zlib_png_detail::chunk(out, "IHDR", ihdr);
    testing::zlib_png_detail::chunk(out, "IDAT", packed);
    testing::zlib_png_detail::chunk(out, "IEND", "");
    return out;
}

// Pass opaque for images to be stored without alpha: they decode with alpha 255 and would
// otherwise not compare equal.
platform::RgbaImage gradient(std::uint32_t w, std::uint32_t h, bool opaque) {
    platform::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 37 + i / 7 * 11);
    return image;
}

TEST(PlainPng, DecodesRgbAndRgbaRowsOfEveryFilterType) {
    for (int colour : {2, 6}) {
        const auto image = gradient(5, 4, colour == 2);
        for (int filter = 0; filter <= 4; ++filter) {
            SCOPED_TRACE("colour type " + std::to_string(colour) + ", filter " + std::to_string(filter));
            const std::string png = png_with_filter(image, filter, colour);
            // An independent reader checks the built file first, so a mistake in png_with_filter
            // is not blamed on decode_plain_png.
            ASSERT_EQ(testing::decode_png(png), image) << "the test's own reader disagrees";
            EXPECT_EQ(platform::decode_plain_png(png), image);
        }
    }
}

TEST(PlainPng, LeavesEveryOtherKindAndDamagedFilesToAFullDecoder) {
    const auto image = gradient(3, 2, false);
    const std::string png = png_with_filter(image, 4);
    auto with_header_byte = [&](std::size_t at, char value) {
        std::string ihdr = png.substr(16, 13);
        ihdr[at] = value;
        std::string out = png.substr(0, 8);
        testing::zlib_png_detail::chunk(out, "IHDR", ihdr);
        // Skips the old signature and IHDR chunk (4 + 4 + 13 + 4 bytes). The new header has its
        // own CRC, so a refusal comes from the changed value and not from a damaged chunk.
        return out + png.substr(8 + 25);
    };
    EXPECT_FALSE(platform::decode_plain_png(with_header_byte(8, 16)));   // 16 bits a sample
    EXPECT_FALSE(platform::decode_plain_png(with_header_byte(9, 3)));    // palette
    EXPECT_FALSE(platform::decode_plain_png(with_header_byte(9, 0)));    // grey
    EXPECT_FALSE(platform::decode_plain_png(with_header_byte(12, 1)));   // interlaced
    EXPECT_FALSE(platform::decode_plain_png(png.substr(0, png.size() - 1)));
    // One row too few: the rows of a 3 x 1 image under the header of a 3 x 2 one.
    const std::string short_rows = png_with_filter(gradient(3, 1, false), 0);
    // The header promises 2 rows of 1 + 12 bytes, 26 in all, but the data unpacks to 13. The
    // chunks themselves are intact, so only the row count can give it away.
    std::string lying = png.substr(0, 8);
    testing::zlib_png_detail::chunk(lying, "IHDR", png.substr(16, 13));
    lying += short_rows.substr(8 + 25);
    EXPECT_FALSE(platform::decode_plain_png(lying));
}

}  // namespace
}  // namespace dunmora
