// Verification of signatures the minisign tool made: both forms, every kind of damage.
#include <gtest/gtest.h>

#include <string>

#include "desktop/updater/minisign.hpp"
#include "support/temp_dir.hpp"
#include "updater/signer.hpp"
#include "util/base64.hpp"

namespace dunmora::desktop::updater {
namespace {

using testing::Signer;
using testing::TempDir;

// Replaces line `index` (0-based) of a text file.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    std::string out;
    std::size_t at = 0, n = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        // A last line without a newline is still a line, and it gains one in the result. An index
        // past the end changes no line. With index 1 and "c", "a\nb\n" becomes "a\nc\n".
        if (end == std::string::npos) end = text.size();
        out += (n == index ? line : text.substr(at, end - at)) + "\n";
        at = end + 1;
        ++n;
    }
    return out;
}

std::string line_of(const std::string& text, std::size_t index) {
    std::size_t at = 0;
    // Each round moves just past the next newline. The text must have a line `index`, since the
    // search does not stop at the end by itself.
    for (std::size_t n = 0; n < index; ++n) at = text.find('\n', at) + 1;
    // For a last line without a newline the count is huge, and substr cuts it to what is left.
    return text.substr(at, text.find('\n', at) - at);
}

// Each test gets two fresh key pairs in its own folder. "a" is the key the tests expect; "b"
// stands for a signer that must be refused.
class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        pub_a = signer.make_key("a");
        pub_b = signer.make_key("b");
    }
    // Runs the three steps in order and passes on the first error, so a test can tell from the
    // text which check refused the input.
    util::Expected<void> check(const std::string& pub, const std::string& sig, const std::string& data) {
        auto key = parse_public_key(pub);
        if (!key) return key.take_error();
        auto s = parse_signature(sig);
        if (!s) return s.take_error();
        return verify(*key, *s, data);
    }

    TempDir dir;
    // Takes its folder from dir, so it has to stay declared after it.
    Signer signer{dir.path()};
    std::string pub_a, pub_b;
    // The explicit length 20 is needed because of the NUL after \x90: without it the string would
    // end there. The long tail brings the data to 70020 bytes.
    const std::string data = std::string("MZ\x90\0installer bytes\n", 20) + std::string(70000, 'x');
};

TEST_F(MinisignTest, GoodSignaturesOfBothFormsVerify) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto sig = signer.sign("a", data, legacy);
        const auto parsed = parse_signature(sig);
        ASSERT_TRUE(parsed) << parsed.error();
        // The form is read from the signature itself, not given by the caller; verify then follows
        // this flag.
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:dunmora-setup.exe");
        const auto ok = check(pub_a, sig, data);
        EXPECT_TRUE(ok) << ok.error();
    }
}

TEST_F(MinisignTest, EmptyFileVerifies) {
    for (bool legacy : {false, true}) {
        const auto ok = check(pub_a, signer.sign("a", "", legacy), "");
        EXPECT_TRUE(ok) << ok.error();
    }
}

TEST_F(MinisignTest, ThePublicKeyInTheBuildsBase64FormReadsTheSame) {
    const auto plain = parse_public_key(pub_a);
    // The base64 form wraps the whole key file, comment line included, not just the key line.
    const auto packed = parse_public_key_base64(signer.public_key_base64("a"));
    ASSERT_TRUE(plain && packed);
    EXPECT_EQ(plain->key, packed->key);
    EXPECT_EQ(plain->key_id, packed->key_id);
    // The key id minisign writes into the comment.
    EXPECT_NE(line_of(pub_a, 0).find(key_id_text(plain->key_id)), std::string::npos) << line_of(pub_a, 0);
    const auto sig = parse_signature_base64(util::base64_encode(signer.sign("a", data)));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verify(*packed, *sig, data));
}

// The eight bytes are read as one little-endian number and printed in hex without leading zeros.
// The second case ends in 0x08, so its text starts with "8EE9" and has 15 digits instead of 16.
TEST(MinisignKeyId, PrintedAsMinisignPrintsIt) {
    struct Case {
        std::array<std::uint8_t, 8> id;  // least significant byte first, as in the files
        const char* text;
    };
    const Case cases[] = {
        {{0x95, 0x05, 0x92, 0x54, 0xAE, 0x57, 0xB4, 0xCB}, "CBB457AE54920595"},
        {{0x94, 0x6A, 0x7F, 0xB4, 0x6A, 0x9F, 0xEE, 0x08}, "8EE9F6AB47F6A94"},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

TEST_F(MinisignTest, DamageIsRefused) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto sig = signer.sign("a", data, legacy);
        const auto sig_b = signer.sign("b", data, legacy);

        // A changed byte anywhere in the file, an extra byte, a missing byte.
        for (std::size_t at : {std::size_t(0), data.size() / 2, data.size() - 1}) {
            auto changed = data;
            // Flipping one bit is sure to change the byte. The first, middle and last positions
            // would expose a hash that leaves out part of the file.
            changed[at] ^= 0x01;
            EXPECT_FALSE(check(pub_a, sig, changed)) << at;
        }
        EXPECT_FALSE(check(pub_a, sig, data + "x"));
        EXPECT_FALSE(check(pub_a, sig, data.substr(0, data.size() - 1)));

        // Another key: refused by its key id before any arithmetic.
        const auto other = check(pub_a, sig_b, data);
        ASSERT_FALSE(other);
        EXPECT_NE(other.error().find("another key"), std::string::npos) << other.error();

        // Another key carrying our key id: the signature itself fails.
        auto key_a = parse_public_key(pub_a);
        auto key_b = parse_public_key(pub_b);
        ASSERT_TRUE(key_a && key_b);
        // With its own id key_b would already be stopped by the id comparison; the copied id
        // carries the check on to the signature arithmetic.
        key_b->key_id = key_a->key_id;
        const auto wrong = verify(*key_b, *parse_signature(sig), data);
        ASSERT_FALSE(wrong);
        EXPECT_NE(wrong.error().find("does not match the file"), std::string::npos) << wrong.error();

        // A changed trusted comment; a trusted comment's signature from another signature.
        const auto comment = check(pub_a, with_line(sig, 2, "trusted comment: timestamp:1700000001"), data);
        ASSERT_FALSE(comment);
        EXPECT_NE(comment.error().find("trusted comment"), std::string::npos) << comment.error();
        const auto sig2 = signer.sign("a", data, legacy, "another comment");
        EXPECT_FALSE(check(pub_a, with_line(sig, 3, line_of(sig2, 3)), data));
        EXPECT_TRUE(check(pub_a, with_line(with_line(sig, 2, line_of(sig2, 2)), 3, line_of(sig2, 3)), data));

        // The algorithm switched between the two forms.
        auto flipped = parse_signature(sig);
        // The flag chooses whether the signature is checked over the file's hash or over the file
        // itself, so a signature of one form must fail as the other.
        flipped->prehashed = !flipped->prehashed;
        EXPECT_FALSE(verify(*key_a, *flipped, data));
    }
}

TEST_F(MinisignTest, TruncatedAndGarbageFilesDoNotParse) {
    const auto sig = signer.sign("a", data);
    // The shortened lines are still well-formed base64, so the length check has to refuse them: 96
    // characters give 72 bytes where a signature line holds 74, and 84 give 63 where the comment's
    // signature holds 64.
    for (const std::string& bad : {
             std::string(),
             sig.substr(0, sig.size() / 2),
             sig.substr(0, sig.find("trusted comment:")),
             with_line(sig, 1, line_of(sig, 1).substr(0, 96)),
             with_line(sig, 3, line_of(sig, 3).substr(0, 84)),
             with_line(sig, 1, "!!!!" + line_of(sig, 1).substr(4)),
             with_line(sig, 2, "comment: nothing"),
             with_line(sig, 0, "a comment"),
             std::string("garbage\x01\x02\xff\n", 11),
             sig + "one line more\n",
         }) {
        EXPECT_FALSE(parse_signature(bad)) << bad;
    }
    // A signature of an unknown algorithm.
    auto bytes = *base64_decode(line_of(sig, 1));
    // The decoded line starts with the two algorithm letters, so this changes the algorithm and
    // leaves the key id and the signature as they were.
    bytes[0] = 'X';
    EXPECT_FALSE(parse_signature(with_line(sig, 1, util::base64_encode(bytes))));

    // As with signatures, a short key line still decodes: 52 characters give 39 bytes instead of
    // 42. Extra lines after the key are refused too.
    for (const std::string& bad : {
             std::string(),
             pub_a.substr(0, pub_a.size() / 2),
             with_line(pub_a, 1, line_of(pub_a, 1).substr(0, 52)),
             std::string("untrusted comment: x\nnot base64 at all\n"),
             pub_a + "more\n",
         }) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }
    EXPECT_FALSE(parse_public_key_base64("not base64"));
    EXPECT_FALSE(parse_signature_base64(util::base64_encode("garbage")));
}

TEST(Base64Decode, StrictForm) {
    EXPECT_EQ(base64_decode(""), std::string());
    EXPECT_EQ(base64_decode("TWFu"), std::string("Man"));
    EXPECT_EQ(base64_decode("TWE="), std::string("Ma"));
    EXPECT_EQ(base64_decode("TQ=="), std::string("M"));
    // Padding must complete a group of four and end the text. The bits left over before it must be
    // zero: "TWF=" would give the same "Ma" as "TWE=", so accepting it would allow two spellings
    // of one value.
    for (const char* bad : {"TWF", "TW=u", "T===", "TWE=TWFu", "TWF\n", "TR==", "TWF="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace dunmora::desktop::updater
