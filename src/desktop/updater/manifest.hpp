// The update manifest the download server publishes at "/dunmora-latest.json":
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// "notes" and "pub_date" may be missing or null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/updater/semver.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::updater {

inline constexpr const char* kPlatform = "windows-x86_64";

struct Manifest {
    std::string version_text;
    Version version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;  // Base64 of the signature file
};

util::Expected<Manifest> parse_manifest(std::string_view text, std::string_view platform = kPlatform);

// Whether the manifest offers an update for `current`: only a strictly newer version does
// (never a downgrade, never the same version again).
bool offers_update(const Manifest& manifest, const Version& current);

}  // namespace dunmora::desktop::updater
