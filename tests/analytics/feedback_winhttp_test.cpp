// Feedback through the WinHTTP transport against the stand-in service in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "analytics_fakes.hpp"
#include "fake_feedback_service.hpp"

#include "infra/analytics/feedback_submit.hpp"
#include "util/base64.hpp"

namespace dunmora::testing {
namespace {

using namespace infra::analytics;

// Builds a client on the real system transport, with only the props and config taken from the test
// fakes. The fixed props are what let a test compare the user-agent header to a literal string.
// The limit becomes the client's request limit, so each test picks how long a stalled exchange may
// last.
std::shared_ptr<TamoanalyticsClient> winhttp_client(const std::string& base, std::chrono::milliseconds limit) {
    ClientDeps deps;
    deps.transport = infra::http::make_system_client();
    deps.props = fixed_props();
    deps.request_limit = limit;
    return std::make_shared<TamoanalyticsClient>(dev_config(base), "1.0.1", deps);
}

// The picture is mislabelled on purpose: it is declared image/jpeg but starts with the PNG
// signature, and its name is a full Windows path with a space in it. The content is UTF-8 with
// Chinese characters and an emoji, so a lossy conversion on the way would show.
FeedbackPayload sample() {
    FeedbackPayload p;
    p.type = "bug";
    p.content = "\xE5\x9D\x8F\xE4\xBA\x86 \xF0\x9F\x98\x80";
    p.rating = 4;
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, '\0');
    p.images = {{{"C:\\Users\\me\\shot one.png", "image/jpeg", util::base64_encode(png)}}};
    return p;
}

TEST(FeedbackWinHttp, AcceptedFormArrivesWhole) {
    FakeFeedbackService service;
    // The id needs more than 32 bits, so a narrowing parse would fail the comparison below.
    service.reply_with({201, "application/json; charset=utf-8", R"({"id":1234567890123,"status":"received"})"});
    auto client = winhttp_client(service.base(), std::chrono::milliseconds(10000));
    auto answer = client->submit_feedback(sample());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->id, 1234567890123);
    EXPECT_EQ(answer->status, "received");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v0/feedback");
    EXPECT_EQ(r.header("app-key"), kDevKey);
    EXPECT_EQ(r.header("user-agent"), "Windows/10.0.22631 WebView2/120.0.2210.91 en-US");
    EXPECT_EQ(r.headers.count("content-type"), 1u);
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    const auto parts = parse_multipart(r.body, boundary_of(r.header("content-type")));
    // Four text fields (type, content, rating, context) and one picture make five. The context
    // part is added by the client, as the sample sets none. The count must be asserted before the
    // parts are indexed.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].body, "bug");
    EXPECT_EQ(parts[1].body, sample().content);
    EXPECT_EQ(parts[2].disposition, R"(form-data; name="rating")");
    EXPECT_EQ(parts[2].body, "4");
    EXPECT_EQ(parts[3].disposition, R"(form-data; name="context")");
    // Only the last path component goes out, so the user's folder names stay off the wire.
    EXPECT_EQ(parts[4].disposition, R"(form-data; name="images"; filename="shot one.png")");
    // The type follows the bytes, not the declared image/jpeg. The size is the 8 signature bytes
    // plus 3000 zeros.
    EXPECT_EQ(parts[4].content_type, "image/png");
    EXPECT_EQ(parts[4].body.size(), 3008u);
}

TEST(FeedbackWinHttp, FiveLargestPicturesArriveWhole) {
    FakeFeedbackService service;
    auto client = winhttp_client(service.base(), std::chrono::seconds(120));  // the bytes, not the time
    auto p = sample();
    p.images->clear();
    for (int i = 0; i < 5; ++i) {
        std::string bytes = std::string("GIF89a");
        // Growing the string keeps the six signature bytes and fills the rest with a letter unique
        // to each picture, 'k' for the first up to 'o' for the fifth. Checking the last byte later
        // catches both a cut tail and a swapped order.
        bytes.resize(kMaxFeedbackImageBytes, static_cast<char>('k' + i));
        p.images->push_back({"p" + std::to_string(i) + ".gif", "image/gif", util::base64_encode(bytes)});
    }
    const auto start = std::chrono::steady_clock::now();
    auto answer = client->submit_feedback(p);
    // The elapsed time is only printed, never asserted, so a slow machine doesn't fail the test
    // unless the request limit runs out.
    std::printf("five pictures of 5 MiB through WinHTTP: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start).count()));
    ASSERT_TRUE(answer) << answer.error();
    const auto r = service.requests().at(0);
    const auto parts = parse_multipart(r.body, boundary_of(r.header("content-type")));
    ASSERT_EQ(parts.size(), 9u);
    for (int i = 0; i < 5; ++i) {
        // Pictures follow the four text fields, so picture i is part 4 + i and the total is 9.
        EXPECT_EQ(parts[4 + i].body.size(), kMaxFeedbackImageBytes);
        EXPECT_EQ(parts[4 + i].body.back(), static_cast<char>('k' + i));
        EXPECT_EQ(parts[4 + i].content_type, "image/gif");
    }
}

// One client and one service serve the first five submissions in turn, so the request count builds
// up across the steps.
TEST(FeedbackWinHttp, RefusalsStallsAndNoService) {
    FakeFeedbackService service;
    auto client = winhttp_client(service.base(), std::chrono::milliseconds(1500));
    service.reply_with({404, "text/plain", "not found"});
    auto answer = client->submit_feedback(sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Feedback submission failed (404 Not Found): not found");

    // The byte E9 is é in ISO-8859-1 and must come back as the UTF-8 pair C3 A9, which shows the
    // charset of the reply is honoured in the error text.
    service.reply_with({502, "text/plain; charset=iso-8859-1", "mauvais \xE9tat"});
    answer = client->submit_feedback(sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Feedback submission failed (502 Bad Gateway): mauvais \xC3\xA9tat");

    // A success status with an empty body gets past the status check and fails in parsing, hence
    // the different message prefix.
    service.reply_with({200, "application/json", ""});
    answer = client->submit_feedback(sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to parse feedback response: error decoding response body");

    service.reply_with({201, "application/json", "", FeedbackReply::Stall::BeforeHeader});
    const auto start = std::chrono::steady_clock::now();
    answer = client->submit_feedback(sample());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to submit feedback: operation timed out");
    // The lower bound shows that the 1500 ms limit ended the wait rather than an earlier failure;
    // the upper one leaves slack for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(8));

    // Here the status has already arrived when the stall begins, so the failure is reported as a
    // parse error, not a submit error. Only the prefix is compared.
    service.reply_with({201, "application/json", R"({"id":1,"status":"x"})", FeedbackReply::Stall::AfterHeader});
    answer = client->submit_feedback(sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Failed to parse feedback response: ", 0), 0u) << answer.error();
    // Five submissions gave exactly five requests, so neither the error replies nor the stalls led
    // to a resend.
    EXPECT_EQ(service.requests().size(), 5u);

    auto nowhere = winhttp_client("http://127.0.0.1:" + std::to_string(closed_port()), std::chrono::milliseconds(10000));
    answer = nowhere->submit_feedback(sample());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Failed to submit feedback: ", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace dunmora::testing
