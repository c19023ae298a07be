/*
 * Trims, validates and compares text held as UTF-8 bytes. Trimming decodes forward from the front
 * and steps backward from the end, while validation decodes strictly on its own. The trimmed
 * result is a view into the caller's bytes, so those must outlive it.
 */
#include "util/text.hpp"

#include <cstdint>

namespace dunmora::util {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; sets len to its byte count (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of s counts as one byte, which keeps the reads below within
    // bounds.
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return c;
}

// Start of the code point that ends just before position end.
std::size_t start_before(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes, the longest tail a sequence has; end must
    // be above 0.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t start = start_before(s, end);
        std::size_t len = 1;
        const char32_t c = decode_at(s, start, len);
        // Trims only a sequence that ends exactly at end. For "a" followed by E3 80 80, end is 4,
        // start is 1 and len is 3, so U+3000 goes and "a" stays.
        if (start + len != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Counts the continuation bytes only, so the whole sequence is n + 1 bytes long.
        std::size_t n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b >> 5) == 0x6) {
            n = 1, c = b & 0x1F;
        } else if ((b >> 4) == 0xE) {
            n = 2, c = b & 0x0F;
        } else if ((b >> 3) == 0x1E) {
            n = 3, c = b & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        // The smallest code point allowed for each n, which catches overlong forms: C0 AF decodes
        // to 0x2F, below kMin[1] = 0x80.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Maps A to Z by hand, so the result does not depend on the C locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace dunmora::util
