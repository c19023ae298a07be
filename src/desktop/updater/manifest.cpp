/*
 * Reads the update manifest into a Manifest and decides whether it offers something newer. Parsing
 * stops at the first problem and returns its text, so a caller gets either a complete manifest or
 * an error. Only the entry of the requested platform is looked at; entries for other platforms may
 * be malformed without effect.
 */
#include "desktop/updater/manifest.hpp"

#include "json/parse.hpp"

namespace dunmora::desktop::updater {
namespace {

// Has three outcomes: a missing or null key gives an empty optional, text gives its value (an
// empty string included), and another type is an error.
util::Expected<std::optional<std::string>> optional_text(const json::Value& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return util::fail(std::string("the update manifest's \"") + key + "\" is not text");
    return std::optional<std::string>(it->get<std::string>());
}

// A missing key, null, another type and an empty string all give the same error. `where` is
// appended to it, for example " for windows-x86_64", and is empty for keys at the top level.
util::Expected<std::string> required_text(const json::Value& object, const char* key, const char* where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return util::fail(std::string("the update manifest has no \"") + key + "\"" + where);
    return it->get<std::string>();
}

}  // namespace

util::Expected<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
    const auto tree = json::parse(text);
    if (!tree || !tree->is_object()) return util::fail("the update manifest is not a JSON object");
    const json::Value& root = *tree;
    Manifest m;
    auto version = required_text(root, "version", "");
    if (!version) return version.take_error();
    m.version_text = *version;
    const auto parsed = parse_version(m.version_text);
    // The version must parse here, because offers_update compares the parsed form and not the
    // text.
    if (!parsed) return util::fail("the update manifest's version is not a semantic version: " + m.version_text);
    m.version = *parsed;
    auto notes = optional_text(root, "notes");
    if (!notes) return notes.take_error();
    m.notes = std::move(*notes);
    auto date = optional_text(root, "pub_date");
    if (!date) return date.take_error();
    m.date = std::move(*date);
    const auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object())
        return util::fail("the update manifest has no \"platforms\"");
    const auto entry = platforms->find(std::string(platform));
    // A manifest without this platform is an error, not "no update", even when its version isn't
    // newer.
    if (entry == platforms->end() || !entry->is_object())
        return util::fail("the update manifest has no entry for " + std::string(platform));
    const std::string where = " for " + std::string(platform);
    auto url = required_text(*entry, "url", where.c_str());
    if (!url) return url.take_error();
    auto signature = required_text(*entry, "signature", where.c_str());
    if (!signature) return signature.take_error();
    m.url = std::move(*url);
    m.signature = std::move(*signature);
    return m;
}

// With a current version of 1.2.0, a manifest for 1.2.1 gives true, while 1.2.0 and 1.1.9 give
// false.
bool offers_update(const Manifest& manifest, const Version& current) { return compare(manifest.version, current) > 0; }

}  // namespace dunmora::desktop::updater
