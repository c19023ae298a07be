/*
 * Builds icon files and bitmap entries byte by byte in memory and checks what the parser, the
 * bitmap decoder and the PNG extraction make of them, with a zlib-based codec for the PNG side.
 * Pixel conversion is tested apart, on raw BGRA arrays: the alpha form is detected first, and that
 * decides how colours and mask are read. The last tests drive an icon cache through a fake source
 * that counts lookups and a clock moved by hand, so expiry is checked without waiting. The helpers
 * at the top do no validation, which lets tests describe malformed input with them.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/embedded_icon.hpp"
#include "platform/ico.hpp"
#include "platform/icon_memory.hpp"
#include "platform/icon_pixels.hpp"
#include "platform/png.hpp"
#include "support/zlib_png.hpp"

namespace dunmora::platform {
namespace {

using testing::ZlibPngCodec;

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    RgbaImage image{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

// Low byte first, as icon and bitmap headers store their numbers whatever the host's byte order:
// 0x0120 becomes 20 01.
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

// An icon file of the given images; `side` of 256 is stored as 0.
std::string ico_file(const std::vector<std::pair<std::uint32_t, std::string>>& images) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(images.size()));
    // Image data starts behind the 6-byte header and one 16-byte entry per image, so with two
    // images the first blob lies at 6 + 32 = 38.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    std::string data;
    for (const auto& [side, blob] : images) {
        out.push_back(static_cast<char>(side >= 256 ? 0 : side));
        out.push_back(static_cast<char>(side >= 256 ? 0 : side));
        // Two single-byte fields, colour count and reserved; then come planes and bits per pixel,
        // fixed at 1 and 32 whatever the blob really holds.
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(blob.size()));
        // Taken before the blob is appended, so `data.size()` is the length of the blobs already
        // placed, which is where this one begins.
        put32(out, offset + static_cast<std::uint32_t>(data.size()));
        data += blob;
    }
    return out + data;
}

// A BMP icon entry: BITMAPINFOHEADER, palette, colour rows bottom up, AND mask rows.
std::string bmp_entry(std::int32_t w, std::int32_t h, std::uint16_t bits, const std::string& palette,
                      const std::string& colour_rows, const std::string& mask_rows) {
    std::string out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(w));
    // Icon bitmaps state the height of colour rows and mask rows together, so a one-row image says
    // 2. A decoder must halve it to get the real height.
    put32(out, static_cast<std::uint32_t>(2 * h));
    put16(out, 1);
    put16(out, bits);
    // Compression 0 means plain uncompressed rows. The image size and the two resolution fields
    // after it stay 0.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // Number of palette colours, at four bytes each; 0 when the bitmap has no palette.
    put32(out, static_cast<std::uint32_t>(palette.size() / 4));
    put32(out, 0);
    // Nothing is padded or checked here: callers pass rows already padded to multiples of four
    // bytes, or deliberately short ones.
    return out + palette + colour_rows + mask_rows;
}

// Ascending order matters twice: it makes the smaller size the earlier entry in the tie cases, and
// the embedded icon must list its images in the same order.
const std::vector<std::uint32_t> kSizes{16, 20, 24, 32, 40, 48, 64, 128, 256};

std::string sized_icon_file() {
    std::vector<std::pair<std::uint32_t, std::string>> images;
    for (auto side : kSizes) images.emplace_back(side, testing::encode_png(solid(side, side, {1, 2, 3, 255})));
    return ico_file(images);
}

// Ties in the table: 36 is 4 away from both 32 and 40 and gives 32, 44 gives 40, and 96 is 32 away
// from both 64 and 128 and gives 64. One step further, 45 and 97 go to the larger size. Sizes
// outside the range, 0 and 300, end at the smallest and the largest entry.
TEST(IcoDirectory, NearestEntryPrefersTheEarlierOnATie) {
    auto entries = parse_ico_directory(sized_icon_file());
    ASSERT_TRUE(entries) << entries.error();
    struct Case {
        std::uint32_t size;
        std::uint32_t width;
    } cases[] = {{16, 16}, {0, 16}, {32, 32}, {36, 32}, {44, 40}, {45, 48}, {300, 256}, {200, 256}, {96, 64}, {97, 128}};
    for (const auto& c : cases) EXPECT_EQ((*entries)[nearest_icon_entry(*entries, c.size)].width, c.width) << c.size;
}

// Each case changes a valid one-image file in one respect, so a refusal can be traced to that
// change. The unchanged file is parsed first to prove that the starting point is good.
TEST(IcoDirectory, RefusesFilesWhoseEntriesLeaveTheFile) {
    const std::string good = ico_file({{16, testing::encode_png(solid(16, 16, {0, 0, 0, 255}))}});
    ASSERT_TRUE(parse_ico_directory(good));
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string cursor = good;
    // Byte 2 is the low byte of the type field: 1 marks an icon, 2 a cursor.
    cursor[2] = 2;
    std::string reserved = good;
    reserved[0] = 1;
    std::string huge_count = good;
    // A directory of that length would need 6 + 16 × 65535 = 1048566 bytes.
    huge_count[4] = static_cast<char>(0xFF);  // 65535 entries announced, one present
    huge_count[5] = static_cast<char>(0xFF);
    std::string past_end = good;
    past_end[6 + 8] = static_cast<char>(0xFF);  // size grows beyond the file
    std::string wrapping = good;
    // The entry starts at byte 6 and its offset field 12 bytes later. With offset 0xFFFFFFFF,
    // offset plus size computed in 32 bits would wrap round to size - 1 and look as if it lay
    // inside the file.
    for (int i = 0; i < 4; ++i) wrapping[6 + 12 + i] = static_cast<char>(0xFF);  // offset near 4 GiB
    std::string empty_data = good;
    for (int i = 0; i < 4; ++i) empty_data[6 + 8 + i] = 0;
    const Case cases[] = {
        {"too short", good.substr(0, 5)},
        {"a cursor file", cursor},
        {"reserved not 0", reserved},
        {"directory truncated", huge_count},
        {"data past the end", past_end},
        {"offset beyond the file", wrapping},
        {"empty image data", empty_data},
        {"cut inside the image", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_ico_directory(c.bytes)) << c.name;
    // No entries at all is a valid directory, but there is nothing to take.
    const std::string none = ico_file({});
    ASSERT_TRUE(parse_ico_directory(none));
    EXPECT_EQ(icon_entry_png(none, 32, ZlibPngCodec{}), std::nullopt);
}

TEST(IcoEntryPng, TakesTheNearestPngEntryAndChecksItsDecodedSize) {
    const std::string file = sized_icon_file();
    // Size 0 is a legal request and gets the smallest image; 36 is the tie between 32 and 40; 300
    // is larger than any entry.
    for (std::uint32_t size : {0u, 16u, 36u, 300u}) {
        auto png = icon_entry_png(file, size, ZlibPngCodec{});
        ASSERT_TRUE(png) << size;
        const std::uint32_t expected = size == 0 ? 16 : size == 36 ? 32 : size == 300 ? 256 : 16;
        EXPECT_EQ(png_size(*png), (PngSize{expected, expected})) << size;
    }
    // A 24-pixel PNG filed as 32 pixels is refused.
    const std::string lying = ico_file({{32, testing::encode_png(solid(24, 24, {0, 0, 0, 255}))}});
    // The directory parses, since offset and length are right. The mismatch shows up when the
    // decoded size, 24, is compared with the 32 of the entry.
    EXPECT_EQ(icon_entry_png(lying, 32, ZlibPngCodec{}), std::nullopt);
    // A PNG entry that does not decode is refused.
    std::string broken = testing::encode_png(solid(16, 16, {0, 0, 0, 255}));
    // The closing chunk of a PNG takes 12 bytes, so this also cuts 8 bytes off the chunk before
    // it. The directory is built after the cut and states the shortened length, so it is the image
    // that fails and not the bounds check.
    broken.resize(broken.size() - 20);
    EXPECT_EQ(icon_entry_png(ico_file({{16, broken}}), 16, ZlibPngCodec{}), std::nullopt);
}

TEST(IcoEntryPng, BitmapEntriesAreDecodedAndEncodedAsPng) {
    // 2 × 2, 32-bit with alpha; rows bottom up.
    std::string colour;
    for (std::uint8_t v : {10, 20, 30, 40, /**/ 50, 60, 70, 80, /**/ 1, 2, 3, 255, /**/ 4, 5, 6, 0}) colour.push_back(static_cast<char>(v));
    // Two mask rows of four bytes, no bit set. The expected alphas 255, 0, 40 and 80 therefore
    // come from the bitmap itself.
    const std::string mask(8, '\0');
    const std::string file = ico_file({{2, bmp_entry(2, 2, 32, "", colour, mask)}});
    auto png = icon_entry_png(file, 2, ZlibPngCodec{});
    ASSERT_TRUE(png);
    auto image = testing::decode_png(*png);
    ASSERT_TRUE(image);
    // Top row first: the second stored row; B, G, R, A became R, G, B, A (straight alpha kept).
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0, 30, 20, 10, 40, 70, 60, 50, 80}));
}

TEST(IcoBitmap, WithoutAlphaTheAndMaskDecides) {
    // 24-bit 2 × 1: rows padded to 8 bytes; mask rows of 4 bytes, bit 1 = transparent.
    std::string colour{"\x01\x02\x03\x04\x05\x06\0\0", 8};
    // Mask bits run from the highest down: 0x40 is 0100 0000, so pixel 0 is opaque and pixel 1
    // transparent. The explicit length is needed because the literal contains zero bytes and would
    // otherwise end at the first one.
    std::string mask{"\x40\0\0\0", 4};  // the second pixel is transparent
    auto image = decode_ico_bitmap(bmp_entry(2, 1, 24, "", colour, mask));
    ASSERT_TRUE(image) << image.error();
    // A pixel masked out loses its colour too: 4, 5, 6 becomes 0, 0, 0, 0.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 0, 0, 0, 0}));

    // 32-bit with every alpha 0: the mask, not full transparency.
    std::string colour32{"\x01\x02\x03\0\x04\x05\x06\0", 8};
    image = decode_ico_bitmap(bmp_entry(2, 1, 32, "", colour32, mask));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 0, 0, 0, 0}));

    // 1-bit with a two-colour palette: pixels 0, 1, 1.
    const std::string palette{"\0\0\0\0\xFF\xFF\xFF\0", 8};
    // 0x60 is 0110 0000, which read from the highest bit gives palette indices 0, 1, 1.
    std::string bits{"\x60\0\0\0", 4};
    image = decode_ico_bitmap(bmp_entry(3, 1, 1, palette, bits, std::string(4, '\0')));
    ASSERT_TRUE(image) << image.error();
    // Black, white, white. The fourth byte of a palette colour is 0 here and is not taken as
    // alpha; the pixels are opaque because the mask is clear.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
}

TEST(IcoBitmap, RefusesTruncatedOrStrangeBitmaps) {
    const std::string colour(8, '\x7f');
    // 44 bytes leave the 40-byte header and half of the 8-byte colour row.
    EXPECT_FALSE(decode_ico_bitmap(bmp_entry(2, 1, 32, "", colour, "").substr(0, 44)));  // rows cut
    EXPECT_FALSE(decode_ico_bitmap(bmp_entry(2, 1, 16, "", colour, std::string(4, '\0'))));  // 16-bit
    // Widths of zero, below zero, and 5000, whose single row would need 20000 bytes where 8 are
    // given.
    EXPECT_FALSE(decode_ico_bitmap(bmp_entry(0, 1, 32, "", colour, std::string(4, '\0'))));
    EXPECT_FALSE(decode_ico_bitmap(bmp_entry(-2, 1, 32, "", colour, std::string(4, '\0'))));
    EXPECT_FALSE(decode_ico_bitmap(bmp_entry(5000, 1, 32, "", colour, std::string(4, '\0'))));
    // One byte short of a full 40-byte header.
    EXPECT_FALSE(decode_ico_bitmap(std::string(39, '\0')));
    // A palette index beyond the palette.
    const std::string palette{"\0\0\0\0", 4};
    // The palette has one colour, so index 5 has nothing to refer to and must be refused instead
    // of reading on into the pixel rows.
    EXPECT_FALSE(decode_ico_bitmap(bmp_entry(1, 1, 8, palette, std::string("\x05\0\0\0", 4), std::string(4, '\0'))));
}

// Guards the icon data built into the program: entry count, order and directory sizes must match
// `kSizes`, and the decoded images must really have the sizes that their entries state. Changing
// the icon's sizes means changing that list too.
TEST(EmbeddedIcon, HoldsNineSquarePngImagesOfTheListedSizes) {
    const std::string_view file = embedded_icon_file();
    auto entries = parse_ico_directory(file);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), kSizes.size());
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        SCOPED_TRACE(kSizes[i]);
        const auto& e = (*entries)[i];
        EXPECT_EQ(e.width, kSizes[i]);
        EXPECT_EQ(e.height, kSizes[i]);
        EXPECT_EQ(e.bit_count, 32);
        const std::string_view data = icon_entry_data(file, e);
        EXPECT_TRUE(is_complete_png(data));
        auto image = testing::decode_png(data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, kSizes[i]);
        EXPECT_EQ(image->height, kSizes[i]);
    }
}

// ---------------------------------------------------------------------------------------

// One row of pixels unless `width` says otherwise.
std::vector<std::uint8_t> convert(std::vector<std::uint8_t> bgra, std::optional<std::vector<std::uint8_t>> mask = {},
                                  std::size_t width = 0) {
    // An absent mask and a given one are different inputs, so the optional is passed on. The span
    // points into the by-value parameter `mask`, which lives until the conversion has returned.
    std::optional<std::span<const std::uint8_t>> view;
    if (mask) view = std::span<const std::uint8_t>(*mask);
    return icon_bgra_to_rgba(bgra, width, view);
}

TEST(IconPixels, PremultipliedBitmapsAreUnpremultiplied) {
    // Every colour channel at most its alpha, and the half-transparent edge (10, 20, 30, 128)
    // read premultiplied has the colour of the opaque pixel beside it (19, 39, 59).
    const std::vector<std::uint8_t> bgra{10, 20, 30, 128, 19, 39, 59, 255, 1, 2, 3, 255, 0, 0, 0, 0, 64, 64, 64, 64};
    EXPECT_EQ(detect_alpha_form(bgra, 0), AlphaForm::Premultiplied);
    // Undoing the premultiplication is colour × 255 / alpha, rounded down: 10 × 255 / 128 = 19.9
    // gives 19, and likewise 39 and 59. The last pixel, 64 at alpha 64, becomes full 255. Red and
    // blue change places on the way.
    EXPECT_EQ(convert(bgra), (std::vector<std::uint8_t>{59, 39, 19, 128, 59, 39, 19, 255, 3, 2, 1, 255, 0, 0, 0, 0,
                                                        255, 255, 255, 64}));
    // The same edge above and below its opaque pixel, in rows of one pixel.
    const std::vector<std::uint8_t> column{10, 20, 30, 128, 19, 39, 59, 255, 10, 20, 30, 128};
    // The same bytes as a column and as a row: at width 1 the neighbours lie above and below, at
    // width 3 left and right. Both must give the same answer.
    EXPECT_EQ(detect_alpha_form(column, 1), AlphaForm::Premultiplied);
    EXPECT_EQ(detect_alpha_form(column, 3), AlphaForm::Premultiplied);
}

// A dark icon with soft edges and a shadow, in straight alpha: every colour channel is at
// most its alpha, yet its half-transparent pixels have the colour of the opaque ones beside
// them as they are, and must not be brightened.
TEST(IconPixels, ADarkHalfTransparentStraightIconKeepsItsColours) {
    constexpr std::size_t kSide = 6;
    std::vector<std::uint8_t> bgra(kSide * kSide * 4, 0);
    auto put = [&](std::size_t x, std::size_t y, std::array<std::uint8_t, 4> px) {
        std::copy(px.begin(), px.end(), bgra.begin() + static_cast<std::ptrdiff_t>((y * kSide + x) * 4));
    };
    for (std::size_t y = 1; y < 5; ++y)
        for (std::size_t x = 1; x < 5; ++x) put(x, y, {40, 30, 50, 255});  // the body, opaque
    for (std::size_t i = 1; i < 5; ++i) {
        // Read as premultiplied, 40 at alpha 128 would become 79, far from the body's 40, while
        // the stored value matches exactly.
        put(i, 0, {40, 30, 50, 128});  // soft edges in the body's colour
        put(0, i, {40, 30, 50, 128});
        // These pixels point the other way: 10 at alpha 96 would become 26 if premultiplied,
        // nearer to the body's 40, 30, 50 than 10 is. The verdict must still be straight alpha.
        put(5, i, {10, 10, 10, 96});  // a shadow on the right and below
        put(i, 5, {10, 10, 10, 96});
    }
    EXPECT_EQ(detect_alpha_form(bgra, kSide), AlphaForm::Straight);
    const auto out = convert(bgra, std::nullopt, kSide);
    auto at = [&](std::size_t x, std::size_t y) {
        const auto* p = &out[(y * kSide + x) * 4];
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(2, 0), (std::array<std::uint8_t, 4>{50, 30, 40, 128}));
    EXPECT_EQ(at(5, 3), (std::array<std::uint8_t, 4>{10, 10, 10, 96}));
    EXPECT_EQ(at(3, 3), (std::array<std::uint8_t, 4>{50, 30, 40, 255}));
    // Half-transparent pixels that border no opaque one tell nothing: straight, as stored.
    EXPECT_EQ(detect_alpha_form(std::vector<std::uint8_t>{40, 40, 40, 128, 0, 0, 0, 0, 20, 20, 20, 64}, 0),
              AlphaForm::Straight);
}

TEST(IconPixels, AChannelAboveItsAlphaMeansStraightAlphaForTheWholeBitmap) {
    // (B 200, G 200, R 200, A 100) cannot be premultiplied; the other pixel is kept as is too.
    const std::vector<std::uint8_t> bgra{200, 200, 200, 100, 10, 20, 30, 128, 9, 9, 9, 0, 1, 2, 3, 255};
    EXPECT_EQ(detect_alpha_form(bgra, 0), AlphaForm::Straight);
    // The second pixel has the values of the premultiplied edge in the earlier test, yet comes out
    // as 30, 20, 10 and not 59, 39, 19: one impossible pixel settles the form for the whole
    // bitmap.
    EXPECT_EQ(convert(bgra), (std::vector<std::uint8_t>{200, 200, 200, 100, 30, 20, 10, 128, 0, 0, 0, 0, 3, 2, 1, 255}));
    // Colour under a fully transparent pixel is not premultiplied either.
    EXPECT_EQ(detect_alpha_form(std::vector<std::uint8_t>{5, 0, 0, 0, 10, 10, 10, 200}, 0), AlphaForm::Straight);
}

TEST(IconPixels, IconsWithoutAlphaTakeTheirTransparencyFromTheMask) {
    const std::vector<std::uint8_t> bgra{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_EQ(detect_alpha_form(bgra, 0), AlphaForm::None);
    // The mask comes as BGRA pixels, not bits: white means transparent, black opaque. Its own
    // alpha bytes are 0 throughout and carry no meaning.
    const std::vector<std::uint8_t> mask{0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(convert(bgra, mask), (std::vector<std::uint8_t>{3, 2, 1, 255, 0, 0, 0, 0, 9, 8, 7, 255}));
    // With neither alpha nor mask, everything is opaque.
    EXPECT_EQ(convert(bgra), (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
}

TEST(IconPixels, EveryPixelWithZeroAlphaBecomesZeroWhenTheBitmapHasAlpha) {
    for (auto form_pixel : {std::vector<std::uint8_t>{10, 10, 10, 20}, std::vector<std::uint8_t>{90, 10, 10, 20}}) {
        std::vector<std::uint8_t> bgra = form_pixel;
        // Colour under zero alpha is dropped here, unlike in `decode_ico_bitmap`, where the pixel
        // 6, 5, 4, 0 keeps its colour.
        bgra.insert(bgra.end(), {7, 8, 9, 0});
        const auto out = convert(bgra);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 4, out.end()), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

// ---------------------------------------------------------------------------------------

class FakeIconSource final : public IconSource {
public:
    std::unordered_map<std::string, ProcessId> owners;
    std::map<ProcessId, std::string> icons;
    int owner_lookups = 0;
    std::vector<ProcessId> extractions;

    std::unordered_map<std::string, ProcessId> window_owners() override {
        ++owner_lookups;
        return owners;
    }
    std::optional<std::string> icon_png(ProcessId pid) override {
        // Recorded before the search, so an attempt that yields no icon counts as well. A process
        // listed in `owners` but not in `icons` thus plays a failed extraction.
        extractions.push_back(pid);
        auto found = icons.find(pid);
        if (found == icons.end()) return std::nullopt;
        return found->second;
    }
};

// Time stands still until a test moves `now`. The returned function holds a pointer to this
// object, so the clock must stay in place and outlive the `IconMemory` using it; the tests declare
// it first for that reason.
struct ManualClock {
    IconMemory::Clock::time_point now{};
    std::function<IconMemory::Clock::time_point()> fn() {
        return [this] { return now; };
    }
};

TEST(IconMemory, FoundIconsAreKeptAndNamesAreCaseSensitive) {
    ManualClock clock;
    IconMemory memory(clock.fn());
    FakeIconSource source;
    source.owners = {{"Code", 10}, {"code", 11}};
    source.icons = {{10, "PNG-10"}, {11, "PNG-11"}};
    // The repeated "Code" causes no second extraction, and one listing of the windows serves both
    // names.
    EXPECT_EQ(memory.extract({"Code", "code", "Code"}, source),
              (IconMap{{"Code", "PNG-10"}, {"code", "PNG-11"}}));
    EXPECT_EQ(source.extractions, (std::vector<ProcessId>{10, 11}));
    clock.now += std::chrono::hours(5);
    EXPECT_EQ(memory.extract({"code"}, source), (IconMap{{"code", "PNG-11"}}));
    EXPECT_EQ(source.owner_lookups, 1);  // answered from memory
}

TEST(IconMemory, ANameWithoutIconIsAnsweredFromMemoryThenRetriedAfterAMinute) {
    ManualClock clock;
    IconMemory memory(clock.fn());
    FakeIconSource source;
    // A name without an icon still appears in the answer, with an empty value, so callers can tell
    // "none found" from "not asked".
    EXPECT_EQ(memory.extract({"late"}, source), (IconMap{{"late", std::nullopt}}));
    clock.now += std::chrono::seconds(59);
    EXPECT_EQ(memory.extract({"late"}, source), (IconMap{{"late", std::nullopt}}));
    EXPECT_EQ(source.owner_lookups, 1);  // the second request did not enumerate windows

    source.owners = {{"late", 42}};  // the program has started meanwhile
    source.icons = {{42, "PNG-42"}};
    // Exactly 60 seconds after the first miss, which is already enough for a retry. It also shows
    // that the answer at 59 seconds did not restart the waiting time.
    clock.now += std::chrono::seconds(1);
    EXPECT_EQ(memory.extract({"late"}, source), (IconMap{{"late", "PNG-42"}}));
    EXPECT_EQ(source.owner_lookups, 2);
}

TEST(IconMemory, AFailedExtractionIsRememberedLikeAMissingProcess) {
    ManualClock clock;
    IconMemory memory(clock.fn());
    FakeIconSource source;
    source.owners = {{"broken", 7}};
    EXPECT_EQ(memory.extract({"broken"}, source), (IconMap{{"broken", std::nullopt}}));
    EXPECT_EQ(memory.extract({"broken"}, source), (IconMap{{"broken", std::nullopt}}));
    // The process was found, but its icon could not be had. The second request, at the same
    // moment, must not try process 7 again.
    EXPECT_EQ(source.extractions, (std::vector<ProcessId>{7}));
}

TEST(IconMemory, RememberedIconsAnswerWithoutLookingAnythingUp) {
    IconMemory memory;
    FakeIconSource source;
    memory.remember("code", "PNG-disk");
    EXPECT_EQ(memory.extract({"code"}, source), (IconMap{{"code", "PNG-disk"}}));
    // An empty request must not list the windows either, as the count below confirms.
    EXPECT_EQ(memory.extract({}, source), IconMap{});
    EXPECT_EQ(source.owner_lookups, 0);
}

}  // namespace
}  // namespace dunmora::platform
