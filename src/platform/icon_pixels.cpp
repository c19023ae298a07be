/*
 * Converts an icon's BGRA bytes to straight RGBA after deciding how its alpha is to be read.
 * Detection looks for proof first and compares edge colours only when both readings remain
 * possible. The conversion then applies that one decision to the whole bitmap, so pixels of one
 * icon are never treated under different forms.
 */
#include "platform/icon_pixels.hpp"

#include <algorithm>
#include <cstdlib>

namespace dunmora::platform {

namespace {

// How far the colour of half-transparent pixel `i` is from that of opaque pixel `j`, read
// straight and read premultiplied.
void weigh_edge(std::span<const std::uint8_t> bgra, std::size_t i, std::size_t j, std::uint64_t& straight,
                std::uint64_t& premultiplied) {
    // The caller passes only pixels with an alpha from 1 to 254, so the division below cannot be
    // by zero.
    const unsigned a = bgra[i * 4 + 3];
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const int c = bgra[i * 4 + ch], n = bgra[j * 4 + ch];
        // With A = 128, c = 50 and an opaque neighbour of 100, the unpremultiplied value is 99:
        // the straight sum grows by 50 and the premultiplied sum by 1, which speaks for
        // premultiplied.
        const int unpremultiplied = static_cast<int>(std::min(static_cast<unsigned>(c) * 255u / a, 255u));
        straight += static_cast<std::uint64_t>(std::abs(c - n));
        premultiplied += static_cast<std::uint64_t>(std::abs(unpremultiplied - n));
    }
}

}  // namespace

AlphaForm detect_alpha_form(std::span<const std::uint8_t> bgra, std::size_t width) {
    bool any_alpha = false;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const std::uint8_t a = bgra[i + 3];
        if (a != 0) any_alpha = true;
        // Colour under A = 0 must not decide yet, because a bitmap without alpha has it too and
        // has to end as None.
        if (std::max({bgra[i], bgra[i + 1], bgra[i + 2]}) > a && a != 0) return AlphaForm::Straight;
    }
    if (!any_alpha) return AlphaForm::None;
    // Colour under A = 0 is not possible premultiplied either.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
        if (bgra[i + 3] == 0 && (bgra[i] | bgra[i + 1] | bgra[i + 2]) != 0) return AlphaForm::Straight;
    // Both readings fit every pixel: weigh them at the edges between half-transparent and
    // opaque pixels (the four neighbours of each half-transparent one).
    const std::size_t count = bgra.size() / 4;
    // An unusable width makes the bitmap one row, which leaves just the left and right neighbours
    // to compare.
    if (width == 0 || width > count) width = count;
    std::uint64_t straight = 0, premultiplied = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t a = bgra[i * 4 + 3];
        if (a == 0 || a == 255) continue;
        const std::size_t column = i % width;
        const auto beside = [&](std::size_t j) {
            if (j < count && bgra[j * 4 + 3] == 255) weigh_edge(bgra, i, j, straight, premultiplied);
        };
        // The column tests keep a pixel at a row's end from being compared with the start of the
        // next row; `beside` itself rejects indexes past the last pixel.
        if (column > 0) beside(i - 1);
        if (column + 1 < width) beside(i + 1);
        if (i >= width) beside(i - width);
        beside(i + width);
    }
    // A tie, including a bitmap with no such edges where both sums stay 0, counts as straight.
    return premultiplied < straight ? AlphaForm::Premultiplied : AlphaForm::Straight;
}

std::vector<std::uint8_t> icon_bgra_to_rgba(std::span<const std::uint8_t> bgra, std::size_t width,
                                            std::optional<std::span<const std::uint8_t>> mask) {
    // Rounds down to whole pixels: 10 bytes give 8, and the trailing 2 are ignored.
    const std::size_t n = bgra.size() / 4 * 4;
    std::vector<std::uint8_t> out(n);
    const AlphaForm form = detect_alpha_form(bgra, width);
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint8_t b = bgra[i], g = bgra[i + 1], r = bgra[i + 2], a = bgra[i + 3];
        std::uint8_t* px = &out[i];
        switch (form) {
        case AlphaForm::None: {
            // A pixel beyond the end of a short mask counts as opaque.
            const bool transparent = mask && i < mask->size() && (*mask)[i] != 0;
            if (transparent) {
                px[0] = px[1] = px[2] = px[3] = 0;
            } else {
                px[0] = r;
                px[1] = g;
                px[2] = b;
                px[3] = 255;
            }
            break;
        }
        case AlphaForm::Straight:
            if (a == 0) {
                px[0] = px[1] = px[2] = px[3] = 0;
            } else {
                px[0] = r;
                px[1] = g;
                px[2] = b;
                px[3] = a;
            }
            break;
        case AlphaForm::Premultiplied:
            if (a == 255) {
                px[0] = r;
                px[1] = g;
                px[2] = b;
            } else if (a == 0) {
                px[0] = px[1] = px[2] = 0;
            } else {
                // Detection has ruled out a channel above its alpha here, so the quotient fits a
                // byte: c = 64 with A = 128 gives 127.
                auto un = [a](std::uint8_t c) {
                    return static_cast<std::uint8_t>(std::min(c * 255u / a, 255u));
                };
                px[0] = un(r);
                px[1] = un(g);
                px[2] = un(b);
            }
            px[3] = a;
            break;
        }
    }
    return out;
}

}  // namespace dunmora::platform
