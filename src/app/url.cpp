/*
 * Turns a raw link into normalized text, or into nothing when it does not parse, without keeping a
 * URL object. serialize_url cleans the input, reads the scheme, cuts off fragment and query, and
 * then treats the rest as an authority with a path, a rooted path or opaque text, appending to one
 * output string as it goes. Whether the scheme is special decides which slashes, host rules and
 * encode sets apply. The helpers share no state.
 */
#include "app/url.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "util/text.hpp"

namespace dunmora::app {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already in the link pass unchanged: "%20" does not become
// "%2520". Control bytes and those above 0x7E are encoded in each set, which is why C0Control adds
// nothing further.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return any(" \"<>`");
        case EncodeSet::Query: return any(" \"#<>");
        case EncodeSet::SpecialQuery: return any(" \"#<>'");
        case EncodeSet::Path: return any(" \"#<>?`{}");
        case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Unsigned, because a byte above 0x7F could be negative as char and index outside kHex.
        // Encoding goes byte by byte: 0xC3 0xA9 becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    // No default means that a port given in the link is kept in the output.
    return std::nullopt;
}

bool forbidden_host(char c) {
    const auto u = static_cast<unsigned char>(c);
    // NUL is tested apart, since a string_view built from a literal ends at the first NUL and
    // could not list it.
    if (u == 0 || c == '\t' || c == '\n' || c == '\r') return true;
    return std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

bool forbidden_domain(char c) {
    const auto u = static_cast<unsigned char>(c);
    return forbidden_host(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

std::optional<std::string> parse_host(std::string_view host, bool special) {
    // A bracketed host is checked by its characters and kept as text, lower-cased: "[FE80::1]"
    // becomes "[fe80::1]". The size test refuses "[]".
    if (host.starts_with('[')) {
        if (host.size() < 3 || !host.ends_with(']')) return std::nullopt;
        std::string out = "[";
        for (char c : host.substr(1, host.size() - 2)) {
            const bool ok = is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
            if (!ok) return std::nullopt;
            out.push_back(lower(c));
        }
        out.push_back(']');
        return out;
    }
    // These hosts may be empty and keep their case; non-ASCII bytes are percent-encoded here,
    // while the branch below refuses them.
    if (!special) {
        for (char c : host)
            if (forbidden_host(c)) return std::nullopt;
        std::string out;
        append_encoded(out, host, EncodeSet::C0Control);
        return out;
    }
    if (host.empty()) return std::nullopt;
    std::string out;
    for (char c : host) {
        if (static_cast<unsigned char>(c) > 0x7E || forbidden_domain(c)) return std::nullopt;
        out.push_back(lower(c));
    }
    return out;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Compares in lower case so that mixed spellings such as ".%2E" match too.
bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Path segments of a hierarchical path, "." and ".." resolved; `text` begins after the first
// "/" (or is the whole path of a special URL without one).
std::string parse_path(std::string_view text, bool special) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // Runs at least once, so an empty text yields one empty segment and the result "/". "a/b/../c"
    // collects a and b, drops b, adds c and gives "/a/c".
    for (;;) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
        const std::string_view seg = text.substr(start, end - start);
        const bool last = end >= text.size();
        // At the root there is nothing to pop, so ".." cannot climb above it. A dot segment at the
        // end leaves an empty segment to keep the trailing slash: "a/b/.." gives "/a/".
        if (is_double_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            append_encoded(encoded, seg, EncodeSet::Path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out.push_back('/');
        out += s;
    }
    return out;
}

}  // namespace

std::optional<std::string> serialize_url(std::string_view raw) {
    if (!util::is_valid_utf8(raw)) return std::nullopt;
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    // Tabs and line breaks go before any parsing, so one inside the scheme or the host does not
    // split it.
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    // Scheme.
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    std::size_t i = 0;
    std::string scheme;
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                                input[i] == '.'))
        scheme.push_back(lower(input[i++]));
    if (i >= input.size() || input[i] != ':') return std::nullopt;
    ++i;
    const bool special = is_special(scheme);
    // `rest` and the pieces cut from it are views into `input`, which must stay unchanged until
    // the output is built.
    std::string_view rest(input);
    rest.remove_prefix(i);

    // Fragment and query come off the end first.
    std::optional<std::string_view> fragment, query;
    // The fragment is cut before the query because a "?" behind "#" belongs to the fragment:
    // "x:a#b?c" has the fragment "b?c" and no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::string out = scheme + ":";
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        if (special)
            while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        std::string_view path = rest.substr(end);

        std::string userinfo;
        // The last "@" ends the user info; earlier ones are encoded, so "a@b@host" becomes
        // "a%40b@host".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            const auto colon = info.find(':');
            append_encoded(userinfo, info.substr(0, colon), EncodeSet::Userinfo);
            // An empty password loses its colon: "u:@host" becomes "u@host".
            if (colon != std::string_view::npos && colon + 1 < info.size()) {
                userinfo.push_back(':');
                append_encoded(userinfo, info.substr(colon + 1), EncodeSet::Userinfo);
            }
            if (authority.empty()) return std::nullopt;
        }
        std::string_view host = authority;
        std::optional<std::string_view> port;
        const auto bracket = authority.rfind(']');
        const auto colon = authority.rfind(':');
        // A colon starts the port only behind the closing bracket: "[::1]:8080" splits there,
        // while "[::1]" has no port.
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (special && scheme != "file" && host.empty()) return std::nullopt;
        // "file" takes the looser host rule, which allows an empty host.
        auto parsed_host = parse_host(host, special && scheme != "file");
        if (!parsed_host) return std::nullopt;
        if ((!userinfo.empty() || (port && !port->empty())) && parsed_host->empty()) return std::nullopt;
        std::string port_text;
        if (port && !port->empty()) {
            std::uint32_t value = 0;
            for (char c : *port) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                // Checking after each digit keeps the next product far below the 32-bit limit.
                // Leading zeros vanish: "0080" is 80.
                if (value > 65535) return std::nullopt;
            }
            if (default_port(scheme) != std::optional<std::uint16_t>(static_cast<std::uint16_t>(value)))
                port_text = std::to_string(value);
        }
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += *parsed_host;
        if (!port_text.empty()) out += ":" + port_text;
        // The authority ended at a slash, so a non-empty path begins with one, and parse_path
        // expects the text behind it.
        if (!path.empty()) out += parse_path(path.substr(1), special);
        else if (special) out += "/";
    } else if (special) {
        // A special URL always has a host; "http:example.com" style input is not handled.
        return std::nullopt;
    } else if (!rest.empty() && rest[0] == '/') {
        const std::string path = parse_path(rest.substr(1), false);
        // Without a host, a path starting with "//" would read as an authority when parsed again.
        // "x:/a/..//b" resolves to "//b" and is written "x:/.//b".
        if (path.starts_with("//")) out += "/.";
        out += path;
    } else {
        // Opaque text keeps its spaces and dots; nothing is split into segments.
        append_encoded(out, rest, EncodeSet::C0Control);
    }
    // Tests presence, not content: a bare "?" at the end stays in the output, as does a bare "#"
    // below.
    if (query) {
        out.push_back('?');
        append_encoded(out, *query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    if (fragment) {
        out.push_back('#');
        append_encoded(out, *fragment, EncodeSet::Fragment);
    }
    return out;
}

}  // namespace dunmora::app
