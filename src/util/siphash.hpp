// SipHash with c compression and d finalisation rounds (Aumasson and Bernstein), 64-bit
// output; SipHash-1-3 names the icon cache's files.
#pragma once

#include <cstdint>
#include <string_view>

namespace dunmora::util {

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    return siphash(1, 3, k0, k1, bytes);
}
inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    return siphash(2, 4, k0, k1, bytes);
}

}  // namespace dunmora::util
