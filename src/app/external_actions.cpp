/*
 * Turns start-up words and program links into lists of engine actions, without performing them.
 * The word parser walks the list once and passes over whatever it does not know, while the link
 * parser yields one action or none. Both take numbers through the same range-checked parser, so a
 * level outside 0 to 255 never becomes an action. Nothing here keeps state between calls.
 */
#include "app/external_actions.hpp"

#include "util/text.hpp"

namespace dunmora::app {
namespace {

// Gives -1 for a character that is no hex digit, so callers must test the sign before using the
// value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" decoding of a profile name; a malformed sequence spoils the whole name.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must still be there: in "a%4" the sign is at 1 and 1 + 2 reaches the size 3,
        // so the name is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        const char a = s[i + 1], b = s[i + 2];
        int value = -1;
        if (hex_digit(a) >= 0 && hex_digit(b) >= 0) {
            value = hex_digit(a) * 16 + hex_digit(b);
        } else if (a == '+' && hex_digit(b) >= 0) {
            // A plus sign in the first place adds nothing to the value: "%+A" gives the byte 10.
            value = hex_digit(b);
        } else {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        // With the loop's own step this passes the whole three-character sequence.
        i += 2;
    }
    return out;
}

// Gives at least one piece, even for empty text, and keeps empty pieces: "a//b" gives "a", "" and
// "b". The pieces are views into `s`, so its text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        pieces.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

}  // namespace

std::optional<std::uint8_t> parse_intensity_value(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto s = util::trim_unicode(*text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow: "256" goes 2, 25, 256
        // and is refused, while "0040" gives 40.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::vector<ExternalAction> parse_cli_actions(const std::vector<std::string>& words) {
    std::vector<ExternalAction> actions;
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "on") {
            actions.emplace_back(external::On{});
        } else if (word == "off") {
            actions.emplace_back(external::Off{});
        } else if (word == "toggle") {
            actions.emplace_back(external::Toggle{});
        } else if (word == "dim") {
            if (i + 1 >= words.size()) {
                ++i;
                continue;
            }
            if (words[i + 1] == "--value") {
                if (i + 2 >= words.size()) break;
                if (auto v = parse_intensity_value(words[i + 2])) actions.emplace_back(external::SetIntensity{*v});
                i += 2;  // the number word is looked at next
                continue;
            }
            if (auto v = parse_intensity_value(words[i + 1])) actions.emplace_back(external::SetIntensity{*v});
            // Moving by one word lets {"dim", "on"} still switch on, and {"dim", "--value=40"}
            // reach the branch below that sets 40.
            ++i;  // the following word is scanned on its own
            continue;
        } else if (word.starts_with("--value=")) {
            if (auto v = parse_intensity_value(std::string_view(word).substr(8)))
                actions.emplace_back(external::SetIntensity{*v});
        } else if (word == "profile") {
            if (i + 1 < words.size() && words[i + 1] == "use") {
                if (i + 2 >= words.size()) break;
                actions.emplace_back(external::ActivateProfile{words[i + 2]});
                i += 2;  // a name that is a keyword is performed as one too
                continue;
            }
        }
        ++i;
    }
    return actions;
}

std::optional<std::string> deep_link_query_value(std::optional<std::string_view> query) {
    if (!query) return std::nullopt;
    // The first match decides even if its text is no number, and nothing is percent-decoded here.
    for (auto piece : split(*query, '&'))
        if (piece.starts_with("value=")) return std::string(piece.substr(6));
    return std::nullopt;
}

std::optional<ExternalAction> parse_deep_link(std::string_view url) {
    constexpr std::string_view kScheme = "dunmora://";
    // Compared exactly, so the scheme must arrive in lower case.
    if (!url.starts_with(kScheme)) return std::nullopt;
    const auto rest = url.substr(kScheme.size());
    const auto path = rest.substr(0, rest.find_first_of("?#"));
    std::optional<std::string_view> query;
    if (const auto pieces = split(rest, '?'); pieces.size() > 1) query = pieces[1];
    std::vector<std::string_view> segments;
    // Dropping empty pieces makes "dim//40/" the same as "dim/40".
    for (auto piece : split(path, '/'))
        if (!piece.empty()) segments.push_back(piece);

    if (segments.size() == 1) {
        const auto s = segments[0];
        if (s == "on") return external::On{};
        if (s == "off") return external::Off{};
        if (s == "toggle") return external::Toggle{};
        if (s == "dim") {
            const auto value = deep_link_query_value(query);
            if (auto v = parse_intensity_value(value ? std::optional<std::string_view>(*value) : std::nullopt))
                return external::SetIntensity{*v};
        }
        return std::nullopt;
    }
    if (segments.size() == 2) {
        if (segments[0] == "dim") {
            if (auto v = parse_intensity_value(segments[1])) return external::SetIntensity{*v};
            return std::nullopt;
        }
        if (segments[0] == "profile") {
            // Decoded only after the path was split, so "%2F" puts a slash into the name instead
            // of starting another segment.
            auto name = percent_decode(segments[1]);
            // Checked after decoding, because escapes can form bytes that are not UTF-8, such as a
            // lone "%FF".
            if (name && util::is_valid_utf8(*name)) return external::ActivateProfile{std::move(*name)};
        }
    }
    return std::nullopt;
}

}  // namespace dunmora::app
