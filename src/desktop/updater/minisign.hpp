// Minisign signatures: the public key and signature files read by hand and checked with
// libgcrypt (Ed25519; BLAKE2b-512 for the prehashed form).
//
// Public key file: an "untrusted comment:" line, then Base64 of 42 bytes: the algorithm
// "Ed", the 8-byte key id and the 32-byte Ed25519 key.
// Signature file: an "untrusted comment:" line; Base64 of 74 bytes: the algorithm ("Ed"
// signs the file itself, "ED" signs its BLAKE2b-512 hash), the key id and the 64-byte
// signature; a "trusted comment:" line; Base64 of the 64-byte global signature over the
// signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 with padding; nothing when the text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// The public key from the text of a public key file, or from its bare key line.
util::Expected<PublicKey> parse_public_key(std::string_view text);
// The public key from the Base64 form of a whole public key file (how the build carries it).
util::Expected<PublicKey> parse_public_key_base64(std::string_view text);

// The signature from the text of a signature file.
util::Expected<Signature> parse_signature(std::string_view text);
// The signature from the Base64 form of a whole signature file (how the manifest carries it).
util::Expected<Signature> parse_signature_base64(std::string_view text);

// Whether `signature` signs `data` with `key`: the key ids match, the signature over the
// data (or its hash) holds and the global signature over the trusted comment holds.
util::Expected<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The key id as minisign prints it: upper-case hex, most significant byte first, no leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace dunmora::desktop::updater
