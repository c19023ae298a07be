#include <gtest/gtest.h>

#include <string>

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
    flipped[40] = static_cast<char>(flipped[40] ^ 0x01);  // inside IDAT: the CRC no longer matches
    EXPECT_FALSE(platform::is_complete_png(flipped));
    EXPECT_FALSE(platform::is_complete_png(png + "x"));
    EXPECT_FALSE(platform::is_complete_png(std::string("GIF89a") + png.substr(6)));
    // IEND missing, the file ending after IDAT.
    EXPECT_FALSE(platform::is_complete_png(png.substr(0, png.size() - 12)));
    EXPECT_FALSE(platform::png_size("\x89PNG"));
}

}  // namespace
}  // namespace dunmora
