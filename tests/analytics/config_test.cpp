// The configuration made from the application's key and options.
#include <gtest/gtest.h>

#include "infra/analytics/config.hpp"
#include "log/panic.hpp"
#include "support/log_capture.hpp"

namespace dunmora::testing {
namespace {

using namespace infra::analytics;

// The complete captured line: level, target and message. The key is not part of it, as the last
// check in the case loop demands.
constexpr const char* kInvalid = "DEBUG tamoanalytics::config: The Tamoanalytics App Key is invalid. Tracking will be disabled.";
constexpr const char* kNoHost =
    "DEBUG tamoanalytics::config: Host parameter must be defined when using Self-Hosted App Key. Tracking will be disabled.";

TEST(AnalyticsConfig, KeyAndHostCases) {
    struct Case {
        const char* key;
        std::optional<std::string> host;
        const char* app_key;  // "" : disabled
        const char* events;
        const char* feedback;
        const char* log;  // nullptr: no record
    };
    const std::string h = "https://metrics.example";
    // A key is accepted when it has exactly three parts between dashes and the middle one is DEV
    // or QX in capitals. The outer parts may be empty, as in "-DEV-", while "A-QX-1-2" and
    // "A--QX-1" have four parts and fail. DEV without a host falls back to localhost:3000; QX
    // without one disables tracking. The path is appended to the host as it stands, so a host
    // ending in a slash gives a double slash. A disabled configuration keeps the bare local
    // address without a path.
    const Case cases[] = {
        {"A-QX-0123456789", h, "A-QX-0123456789", "https://metrics.example/api/v0/events",
         "https://metrics.example/api/v0/feedback", nullptr},
        {"A-DEV-1", h, "A-DEV-1", "https://metrics.example/api/v0/events", "https://metrics.example/api/v0/feedback",
         nullptr},
        {"A-DEV-1", std::nullopt, "A-DEV-1", "http://localhost:3000/api/v0/events",
         "http://localhost:3000/api/v0/feedback", nullptr},
        {"-DEV-", std::nullopt, "-DEV-", "http://localhost:3000/api/v0/events", "http://localhost:3000/api/v0/feedback",
         nullptr},
        {"A-QX-0123456789", std::nullopt, "", "http://localhost:3000", "http://localhost:3000", kNoHost},
        {"A-qx-0123456789", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"A-Dev-1", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"A-QX-1-2", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"A-QX", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"QX", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"A--QX-1", h, "", "http://localhost:3000", "http://localhost:3000", kInvalid},
        {"A-QX-1", h + "/", "A-QX-1", "https://metrics.example//api/v0/events",
         "https://metrics.example//api/v0/feedback", nullptr},
    };
    for (const auto& c : cases) {
        // The capture has to exist before create runs, and a new one for each case keeps the
        // records of earlier cases out.
        LogCapture logs;
        const auto config = Config::create(c.key, {c.host, std::nullopt});
        EXPECT_EQ(config.app_key, c.app_key) << c.key;
        EXPECT_EQ(config.events_url.text, c.events) << c.key;
        EXPECT_EQ(config.feedback_url.text, c.feedback) << c.key;
        EXPECT_EQ(config.flush_interval, std::chrono::seconds(60)) << c.key;
        // Comparing the whole list also catches a second record or an unexpected one.
        EXPECT_EQ(logs.lines(), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}) << c.key;
        // No record may reveal the key. An empty key would be found in any line at position 0, so
        // a byte that occurs in none of the lines is searched for instead.
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(c.key[0] ? c.key : "\x01"), std::string::npos);
    }
}

TEST(AnalyticsConfig, FlushInterval) {
    EXPECT_EQ(Config::create("A-DEV-1", {std::nullopt, std::chrono::seconds(5)}).flush_interval, std::chrono::seconds(5));
    // A refused key gives the disabled configuration, and the interval passed with it is lost: 60
    // s, not 5.
    EXPECT_EQ(Config::create("bad", {std::nullopt, std::chrono::seconds(5)}).flush_interval, std::chrono::seconds(60));
    EXPECT_EQ(Config::disabled().flush_interval, std::chrono::seconds(60));
}

TEST(AnalyticsConfig, AddressParts) {
    const auto config = Config::create("A-DEV-1", {"http://127.0.0.1:8123", std::nullopt});
    EXPECT_EQ(config.events_url.scheme, "http");
    EXPECT_EQ(config.events_url.host, "127.0.0.1");
    EXPECT_EQ(config.events_url.port, 8123);
    EXPECT_EQ(config.events_url.target, "/api/v0/events");
    const auto https = Config::create("A-QX-1", {"https://Metrics.Example", std::nullopt});
    // The host name is put in lower case, and the port, absent from the address, follows from the
    // scheme: 443 for https.
    EXPECT_EQ(https.events_url.host, "metrics.example");
    EXPECT_EQ(https.events_url.port, 443);
}

// A bad key only disables tracking, but a bad host with a good key panics. The cases are a missing
// scheme, an empty host, a space in the host and a port above 65535.
TEST(AnalyticsConfig, AHostThatIsNoAddressIsAFaultOfTheBuild) {
    for (const char* host : {"metrics.example", "http://", "https://a b", "http://host:99999"}) {
        EXPECT_THROW((void)Config::create("A-QX-1", {std::string(host), std::nullopt}), log::Panic) << host;
    }
}

TEST(AnalyticsBuilder, SecondOptionsReplaceTheFirst) {
    Builder builder("A-QX-1");
    builder.options({"https://one.example", std::chrono::seconds(5)});
    // The options are replaced as a whole and not merged: the empty fields clear the host and the
    // 5 s set before.
    builder.options({std::nullopt, std::nullopt});
    EXPECT_FALSE(builder.builder_options().host);
    EXPECT_FALSE(builder.builder_options().flush_interval);
    // With the host gone, the QX key has nowhere to send to, so the result is disabled and its key
    // empty.
    EXPECT_EQ(Config::create(builder.app_key(), builder.builder_options()).app_key, "");
}

}  // namespace
}  // namespace dunmora::testing
