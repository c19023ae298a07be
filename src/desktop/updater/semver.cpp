/*
 * Parses version texts strictly and orders the results. parse_version takes the text apart from
 * its end, build first, then pre-release, then the three numbers, and gives nothing once a part
 * breaks a rule. The comparison builds on this strictness: digit strings without leading zeros can
 * be ordered without converting them.
 */
#include "desktop/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace dunmora::desktop::updater {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// "0" is a number, "01" is not. A value beyond 64 bits, such as 18446744073709551616, is refused
// through from_chars' error.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = s.find(sep);
        // Empty parts are kept, so "1..2" gives "1", "" and "2" and the callers' checks can refuse
        // it.
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + 1);
    }
    return parts;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
        // The longer digit string is the larger number, so 9 comes before 10, and length cannot
        // cause an overflow.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    // Plain character order: upper case comes before lower case, so "RC" is below "beta".
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // The build must go first because it may contain '-': in "1.0.0+a-b" the dash does not start a
    // pre-release. A second '+' fails as an identifier.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!is_identifier(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates: "1.0.0-a-b" has the single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(id)) return std::nullopt;
            if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    if (a.pre_release.empty()) return std::strong_ordering::greater;
    if (b.pre_release.empty()) return std::strong_ordering::less;
    // For rc.2 against rc.10 the first identifiers tie, then 2 is below 10.
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace dunmora::desktop::updater
