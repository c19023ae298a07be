// The bearer check, and the Host and Origin checks of a loopback client.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/access.hpp"

namespace dunmora::testing {
namespace {

// Feeds tables of header values to bearer_admits, host_allowed and origin_allowed, and fixed pairs
// to constant_time_equal, with no server or engine running. The table rows hold optional strings,
// so an absent header and an empty one stay separate cases. Each loop turns its row into an
// optional view and checks it with EXPECT, which reports a failing row and goes on to the next.
constexpr const char* kAccessToken = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The configured token is `expected`; the outcome the row asks for is `admitted`.
struct BearerCase {
    const char* name;
    std::optional<std::string> header;
    std::string expected;
    bool admitted;
};

TEST(McpAccess, BearerTable) {
    const std::string t = kAccessToken;
    // The first control-byte row swaps the character at index 5 for 0x01 and so keeps the length
    // at 36: the length alone cannot refuse it. In the DEL, non-ASCII and first empty-token rows
    // the sent value equals the configured one byte for byte and is still refused, whereas a tab
    // inside the token passes.
    const BearerCase cases[] = {
        {"exact", "Bearer " + t, t, true},
        {"no header", std::nullopt, t, false},
        {"empty header", "", t, false},
        {"lower-case scheme", "bearer " + t, t, false},
        {"capital scheme", "BEARER " + t, t, false},
        {"two blanks", "Bearer  " + t, t, false},
        {"tab instead of blank", "Bearer\t" + t, t, false},
        {"no blank", "Bearer" + t, t, false},
        {"scheme only", "Bearer ", t, false},
        {"prefix of the token", "Bearer " + t.substr(0, 20), t, false},
        {"extra characters", "Bearer " + t + "x", t, false},
        {"trailing blank", "Bearer " + t + " ", t, false},
        {"control byte", "Bearer " + t.substr(0, 5) + "\x01" + t.substr(6), t, false},
        {"control byte after a matching token", "Bearer " + t + "\x7f", t, false},
        {"DEL inside", "Bearer " + std::string("ab\x7f"), "ab\x7f", false},
        {"non-ASCII", "Bearer " + std::string("t\xc3\xa9st"), "t\xc3\xa9st", false},
        {"empty configured token", "Bearer ", "", false},
        {"empty configured token, any value", "Bearer " + t, "", false},
        {"token of spaces admits its own value", "Bearer    ", "   ", true},
        {"other scheme", "Basic " + t, t, false},
        {"short header", "Bear", t, false},
        {"case differs in token", "Bearer " + std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), t, false},
        {"tab inside the token is a byte like any other", "Bearer a\tb", "a\tb", true},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> header;
        if (c.header) header = *c.header;
        EXPECT_EQ(mcp::bearer_admits(header, c.expected), c.admitted) << c.name;
    }
}

TEST(McpAccess, ConstantTimeEqualComparesEveryByte) {
    // Two empty strings are equal here, so the refusal of an empty configured token has to come
    // from bearer_admits.
    EXPECT_TRUE(mcp::constant_time_equal("", ""));
    EXPECT_TRUE(mcp::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(mcp::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(mcp::constant_time_equal("abc", "bbc"));
    EXPECT_FALSE(mcp::constant_time_equal("abc", "abcd"));
    // The explicit length of 3 keeps the NUL and the byte after it; built from the bare literals,
    // both views would end at "a" and be equal.
    EXPECT_FALSE(mcp::constant_time_equal(std::string_view("a\0c", 3), std::string_view("a\0d", 3)));
}

TEST(McpAccess, HostMustBeTheLoopbackListener) {
    // The name may differ in case, but the port has to be there and be 18788, the number passed
    // below.
    const struct {
        std::optional<std::string> host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:18788", true},
        {"localhost:18788", true},
        {"LocalHost:18788", true},
        {std::nullopt, false},
        {"", false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"127.0.0.1:18789", false},
        {"evil.example:18788", false},
        {"localhost.evil.example:18788", false},
        {"127.0.0.1:18788.evil", false},
        {"[::1]:18788", false},
        {"0.0.0.0:18788", false},
        {":18788", false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> host;
        if (c.host) host = *c.host;
        EXPECT_EQ(mcp::host_allowed(host, 18788), c.allowed) << c.host.value_or("(none)");
    }
}

TEST(McpAccess, OriginMustBeLoopbackWhenPresent) {
    // An absent Origin is allowed, unlike an absent Host, and the port is free: 3000, 8080 or none
    // at all.
    const struct {
        std::optional<std::string> origin;
        bool allowed;
    } cases[] = {
        {std::nullopt, true},
        {"http://127.0.0.1:18788", true},
        {"http://localhost:3000", true},
        {"https://localhost", true},
        {"http://[::1]:8080", true},
        {"http://127.0.0.1", true},
        {"null", false},
        {"", false},
        {"http://evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1:80/path", false},
        {"http://127.0.0.1:", false},
        {"file://", false},
        {"ws://localhost", false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> origin;
        if (c.origin) origin = *c.origin;
        EXPECT_EQ(mcp::origin_allowed(origin), c.allowed) << c.origin.value_or("(none)");
    }
}

}  // namespace
}  // namespace dunmora::testing
