// Turning the pixels GetDIBits gives for an icon's colour bitmap (B, G, R, A) into straight
// R, G, B, A.
//
// The alpha may come straight or premultiplied, and icons without an alpha channel have
// A = 0 everywhere with their transparency in the AND mask. The form is decided for the
// whole bitmap, from all its pixels: a colour channel above its pixel's alpha (or colour
// under A = 0) cannot be premultiplied. When every channel is at most its alpha, which a
// dark straight icon gives as well, both readings are weighed where half-transparent pixels
// border opaque ones: an edge has the colour of what it borders, so the reading under which
// they agree better wins; premultiplied only when it agrees strictly better.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dunmora::platform {

enum class AlphaForm {
    None,           // every A is 0: the colour bitmap carries no alpha
    Straight,
    Premultiplied,
};

// `width`: pixels per row (the rows follow one another); 0 takes the pixels as one row.
AlphaForm detect_alpha_form(std::span<const std::uint8_t> bgra, std::size_t width);

// `mask` holds the AND mask read as 32-bit pixels in the same layout (non-zero first byte:
// transparent); without one an icon without alpha comes out opaque.
//   Straight: R, G, B, A with B and R swapped; A = 0 gives (0, 0, 0, 0).
//   Premultiplied: A = 255 swaps B and R; A = 0 gives (0, 0, 0, 0); otherwise each colour
//   channel c becomes min(⌊c × 255 / A⌋, 255).
//   None: the colour with A = 255 where the mask is clear, (0, 0, 0, 0) where it is set.
std::vector<std::uint8_t> icon_bgra_to_rgba(std::span<const std::uint8_t> bgra, std::size_t width,
                                            std::optional<std::span<const std::uint8_t>> mask);

}  // namespace dunmora::platform
