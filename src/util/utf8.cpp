/*
 * Repairs, shortens and encodes UTF-8, and turns file paths into it. sequence_length makes the
 * strict check that utf8_lossy relies on. On Windows both path functions go through utf16_to_utf8,
 * which writes its output with append_code_point; elsewhere they work on the native bytes. For a
 * path that has no exact UTF-8 form, one returns nothing and the other puts in U+FFFD.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace dunmora::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // Tests the bound before reading; the range checks below use b(1) only after cont(1) has held.
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong forms; C2 80 is U+0080, the
    // first two-byte code point.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (b0 == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (b0 == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (b0 == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}


// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD and clears `exact`.
template <class Char>
std::string utf16_to_utf8(const std::basic_string<Char>& in, bool& exact) {
    std::string out;
    out.reserve(in.size());
    exact = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t u = static_cast<std::uint16_t>(in[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
            const char32_t low = static_cast<std::uint16_t>(in[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra ++i then steps over the low half.
                append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a high half without its partner and by a lone low half. Only this unit is
        // replaced; the next is examined by itself.
        if (u >= 0xD800 && u <= 0xDFFF) {
            out += kReplacement;
            exact = false;
            continue;
        }
        append_code_point(out, u);
    }
    return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto n = sequence_length(bytes, i);
        if (n == 0) {
            // Moves on by a single byte, so a truncated E2 82 yields two replacement characters.
            out += kReplacement;
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so the cut moves back: C3 A9 with a limit of 1 gives an empty view.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The native form is bytes on POSIX and UTF-16 on Windows.
std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path) {
#ifdef _WIN32
    bool exact = true;
    auto text = utf16_to_utf8(path.native(), exact);
    if (!exact) return std::nullopt;
    return text;
#else
    const auto& native = path.native();
    if (!is_valid_utf8(native)) return std::nullopt;
    return native;
#endif
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
#ifdef _WIN32
    // Required by the call; the lossy form ignores the answer.
    bool exact = true;
    return utf16_to_utf8(path.native(), exact);
#else
    return utf8_lossy(path.native());
#endif
}

// Expects a code point up to U+10FFFF that is no surrogate; utf16_to_utf8 replaces unpaired ones
// before it gets here. The lead byte tells the length and each later byte carries 6 bits: U+20AC
// becomes E2 82 AC.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace dunmora::util
