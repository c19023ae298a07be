// Semantic versions (major.minor.patch[-pre.release][+build]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunmora::desktop::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers; empty: a release
    std::string build;                     // ignored by the precedence
};

// The version, or nothing when the text is not a semantic version (no leading zeros in
// numbers, no empty identifiers, only [0-9A-Za-z-] in identifiers).
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first; a pre-release is lower than its release; pre-release
// identifiers compare left to right, numeric ones as numbers and below alphanumeric ones,
// a shorter list first when all before are equal. Build metadata does not count.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace dunmora::desktop::updater
