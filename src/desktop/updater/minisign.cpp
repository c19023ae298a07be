/*
 * Turns the text of minisign key and signature files into fixed-size byte arrays and checks
 * signatures with them. The parsers split the text into lines, decode the Base64 ones and check
 * length and algorithm tag before they copy a field, so malformed input comes back as an error
 * value and not as a half-filled struct. verify compares the key ids, then runs the same Ed25519
 * check twice: over the data or its hash, and over the signature bytes plus trusted comment. The
 * one piece of shared state is libgcrypt's set-up, which must come before the library's other
 * calls.
 */
#include "desktop/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <gcrypt.h>

namespace dunmora::desktop::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end belongs to the prefix: parse_signature cuts off exactly this length, and
// what remains must be, byte for byte, the text that the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// -1 marks a character outside the alphabet. That includes '=', which base64_decode handles before
// it asks here.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The lines of a text file; a final line feed ends the last line, "\r\n" counts as one.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the buffer behind `text`, which must outlive them. Empty lines are
    // kept: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this exit end + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void ensure_gcrypt() {
    // Updates may be verified on different threads, and libgcrypt's set-up must run once, starting
    // with the version check.
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        // Only public keys are used: no secure memory needed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// Ed25519 (RFC 8032) checked with libgcrypt's curve arithmetic and SHA-512. Its
// S-expression interface cannot carry messages of 64 KiB and more, so the message is hashed
// here, in pieces, and the group equation is checked directly.
struct Mpi {
    // Null until a libgcrypt call fills it. The destructors of these three holders release the
    // handle on every early return; a copy would release it twice, so pass them by reference.
    gcry_mpi_t m = nullptr;
    ~Mpi() {
        if (m) gcry_mpi_release(m);
    }
};
struct Point {
    gcry_mpi_point_t p = nullptr;
    ~Point() {
        if (p) gcry_mpi_point_release(p);
    }
};
struct Context {
    gcry_ctx_t c = nullptr;
    ~Context() {
        if (c) gcry_ctx_release(c);
    }
};

// A little-endian number of the encoding as an MPI.
bool little_endian_mpi(Mpi& out, const std::uint8_t* bytes, std::size_t size) {
    // GCRYMPI_FMT_USG reads the most significant byte first, so a reversed copy is scanned: the
    // bytes 01 02 mean 0x0201 = 513 and are read as 02 01.
    std::vector<std::uint8_t> big(bytes, bytes + size);
    std::reverse(big.begin(), big.end());
    return gcry_mpi_scan(&out.m, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr) == 0;
}

// `signature` must point to 64 bytes, R in the first 32 and S in the last 32. A failed library
// call also gives false, so the caller cannot tell it from a wrong signature.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature, const void* message,
                    std::size_t size) {
    ensure_gcrypt();
    Context ctx;
    if (gcry_mpi_ec_new(&ctx.c, nullptr, "Ed25519")) return false;
    Point base, a, sb, ka, r;
    // The last argument 1 asks for a copy, which the holder may release independently of the
    // context.
    base.p = gcry_mpi_ec_get_point("g", ctx.c, 1);
    Mpi order;
    order.m = gcry_mpi_ec_get_mpi("n", ctx.c, 1);
    if (!base.p || !order.m) return false;

    // A: the public key's point.
    Mpi encoded;
    // The length is in bits: 32 bytes. The opaque form keeps the raw bytes, since the decoder
    // expects the Ed25519 encoding and not a number.
    encoded.m = gcry_mpi_set_opaque_copy(nullptr, key.data(), 256);
    a.p = gcry_mpi_point_new(0);
    if (!encoded.m || !a.p || gcry_mpi_ec_decode_point(a.p, encoded.m, ctx.c)) return false;

    // S below the group order (no second form of the same signature).
    Mpi s;
    if (!little_endian_mpi(s, signature + 32, 32) || gcry_mpi_cmp(s.m, order.m) >= 0) return false;

    // k = SHA-512(R || A || M) mod L.
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA512, 0)) return false;
    gcry_md_write(md, signature, 32);
    gcry_md_write(md, key.data(), 32);
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    // Pieces of at most 1 MiB: 2.5 MiB go in as 1, 1 and 0.5 MiB, and an empty message writes
    // nothing.
    for (std::size_t at = 0; at < size; at += 1 << 20) gcry_md_write(md, bytes + at, std::min<std::size_t>(size - at, 1 << 20));
    Mpi k;
    // The digest buffer belongs to the hash handle, so it has to be converted before
    // gcry_md_close.
    const bool scanned = little_endian_mpi(k, gcry_md_read(md, GCRY_MD_SHA512), 64);
    gcry_md_close(md);
    if (!scanned) return false;
    gcry_mpi_mod(k.m, k.m, order.m);

    // [S]B - [k]A must encode to R.
    sb.p = gcry_mpi_point_new(0);
    ka.p = gcry_mpi_point_new(0);
    r.p = gcry_mpi_point_new(0);
    if (!sb.p || !ka.p || !r.p) return false;
    gcry_mpi_ec_mul(sb.p, s.m, base.p, ctx.c);
    gcry_mpi_ec_mul(ka.p, k.m, a.p, ctx.c);
    gcry_mpi_ec_sub(r.p, sb.p, ka.p, ctx.c);
    Mpi x, y;
    x.m = gcry_mpi_new(0);
    y.m = gcry_mpi_new(0);
    if (gcry_mpi_ec_get_affine(x.m, y.m, r.p, ctx.c)) return false;
    std::array<std::uint8_t, 32> big{};
    std::size_t written = 0;
    // The number is printed without leading zero bytes, so `written` can be below 32. For y =
    // 0x0102 it is 2 and the loop stores 02, 01; the remaining high bytes stay zero.
    if (gcry_mpi_print(GCRYMPI_FMT_USG, big.data(), big.size(), &written, y.m) || written > 32) return false;
    std::array<std::uint8_t, 32> encoding{};
    for (std::size_t i = 0; i < written; ++i) encoding[i] = big[written - 1 - i];
    // y needs only 255 bits; the free top bit carries the lowest bit of x, which tells the two
    // points with this y apart.
    if (gcry_mpi_test_bit(x.m, 0)) encoding[31] |= 0x80;
    return std::memcmp(encoding.data(), signature, 32) == 0;
}

}  // namespace

// Line breaks and spaces are refused. Empty text gives an empty string and no failure, so it is
// the parsers' line and length checks that catch missing input.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group, only at its end.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++pad;
                v[j] = 0;
                continue;
            }
            if (pad) return std::nullopt;
            v[j] = base64_value(c);
            if (v[j] < 0) return std::nullopt;
        }
        // "QQ==" has the values 16, 16, 0, 0, so n = 0x410000 and the one byte out is 0x41. "QR=="
        // gives n = 0x411000, whose low 16 bits are not zero, and is refused below.
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
        // Unused bits of a padded group must be zero (one text per byte string).
        if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return std::nullopt;
    }
    return out;
}

util::Expected<PublicKey> parse_public_key(std::string_view text) {
    // Blank lines at the end are dropped; one anywhere else changes the line count and the text is
    // refused.
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string_view line;
    if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
        line = lines[1];
    } else if (lines.size() == 1) {
        line = lines[0];
    } else {
        return util::fail("the public key is not a minisign public key");
    }
    const auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != 42) return util::fail("the public key is not a minisign public key");
    if (bytes->compare(0, 2, "Ed") != 0) return util::fail("the public key is not an Ed25519 minisign key");
    PublicKey key;
    // The offsets rest on the exact size checked above: 2 + 8 = 10 and 10 + 32 = 42.
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

util::Expected<PublicKey> parse_public_key_base64(std::string_view text) {
    const auto file = base64_decode(text);
    if (!file) return util::fail("the public key is not Base64 text");
    // The parser's views point into `file`, which ends with this call; the key it returns holds
    // copies.
    return parse_public_key(*file);
}

util::Expected<Signature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return util::fail("the signature is not a minisign signature");
    const auto sig = base64_decode(lines[1]);
    if (!sig || sig->size() != 74) return util::fail("the signature is not a minisign signature");
    Signature out;
    // The tags differ only in the case of the second letter, so this comparison must stay
    // case-sensitive.
    if (sig->compare(0, 2, "ED") == 0) {
        out.prehashed = true;
    } else if (sig->compare(0, 2, "Ed") == 0) {
        out.prehashed = false;
    } else {
        return util::fail("the signature uses an unknown algorithm");
    }
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // Kept untrimmed, since a single changed byte would make the global signature fail.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return util::fail("the signature's trusted comment has no valid signature");
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

util::Expected<Signature> parse_signature_base64(std::string_view text) {
    const auto file = base64_decode(text);
    if (!file) return util::fail("the signature is not Base64 text");
    return parse_signature(*file);
}

util::Expected<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    // Comparing the ids first gives a telling message for a wrong key; the proof itself is the
    // Ed25519 check below.
    if (key.key_id != signature.key_id)
        return util::fail("the signature was made with another key (key id " + key_id_text(signature.key_id) +
                          ", expected " + key_id_text(key.key_id) + ")");
    bool good = false;
    if (signature.prehashed) {
        // The hash is taken before ed25519_verify has had a chance to set libgcrypt up.
        ensure_gcrypt();
        std::array<std::uint8_t, 64> hash{};
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash.data(), data.data(), data.size());
        good = ed25519_verify(key.key, signature.signature.data(), hash.data(), hash.size());
    } else {
        good = ed25519_verify(key.key, signature.signature.data(), data.data(), data.size());
    }
    if (!good) return util::fail("the signature does not match the file");
    // The signature bytes in front tie the comment to this signature: a comment and global
    // signature taken from another file fail here.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature.data(), global.data(), global.size()))
        return util::fail("the signature's trusted comment does not match");
    return {};
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The id is stored least significant byte first. The bytes 01 02 followed by six zeros give
    // "0000000000000201", which is cut to "201"; an id of zeros gives "0".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        out.push_back(kHex[*it >> 4]);
        out.push_back(kHex[*it & 15]);
    }
    // No leading zeros, as in the comment line of minisign's own key files.
    const auto first = out.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : out.substr(first);
}

}  // namespace dunmora::desktop::updater
