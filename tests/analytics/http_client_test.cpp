// The program's HTTP client (Beast natively, WinHTTP under Wine) against the stand-in
// download server: whole and streamed bodies, the head alone, and each bound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "infra/http/client.hpp"
#include "updater/fake_update_server.hpp"

namespace dunmora::testing {
namespace {

using namespace std::chrono_literals;
using infra::http::CancelSignal;
using infra::http::Progress;
using infra::http::Request;

// Builds a request for one path of the test server. The dereference takes it for granted that the
// address parses. The 5 s stall limit keeps a silent server from holding up the run, and a test
// may change the limits on its own copy.
Request get(const FakeUpdateServer& server, const std::string& path) {
    Request r;
    r.url = *infra::http::parse_absolute_url(server.url(path));
    r.limits.stall = 5s;
    return r;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every seventh byte takes its index cut to a char (0 gives 0, 7 gives 7, 133 gives the
        // byte 0x85), so the body holds zero and non-ASCII bytes. A body cut at a zero byte or put
        // together out of step would not compare equal.
        for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i);
        server.route("/with", Route{200, body});
        // The false here leaves the length unannounced: the tests see no content_length in the
        // head for this route.
        server.route("/without", Route{200, body, false});
        server.route("/stall", Route{200, body, true, std::nullopt, 100});
    }
    std::string body = std::string(200 * 1024, 'b');
    FakeUpdateServer server;
    std::shared_ptr<infra::http::HttpClient> client = infra::http::make_system_client();
};

TEST_F(HttpClientTest, WholeAndStreamedBodies) {
    for (const char* path : {"/with", "/without"}) {
        SCOPED_TRACE(path);
        int heads = 0;
        std::optional<std::uint64_t> announced;
        std::size_t streamed = 0;
        Progress progress;
        progress.head = [&](const infra::http::Response& head) {
            ++heads;
            announced = head.content_length;
            return true;
        };
        // Adds up the sizes reported while the body arrives. The sum must reach all 204800 bytes
        // although the response also carries the whole body, so reporting progress takes nothing
        // away from it.
        progress.chunk = [&](std::size_t n) { streamed += n; };
        auto streamed_response = client->send(get(server, path), nullptr, progress);
        ASSERT_TRUE(streamed_response) << streamed_response.error();
        ASSERT_TRUE(streamed_response->body) << streamed_response->body.error();
        EXPECT_EQ(*streamed_response->body, body);
        EXPECT_EQ(heads, 1);
        EXPECT_EQ(streamed, body.size());
        EXPECT_EQ(announced, std::string(path) == "/with" ? std::optional<std::uint64_t>(body.size()) : std::nullopt);

        auto whole = client->send(get(server, path), nullptr);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->status, 200);
        ASSERT_TRUE(whole->body) << whole->body.error();
        EXPECT_EQ(*whole->body, body);
    }
    auto head_only = get(server, "/with");
    // Without reading the body, the result still holds a body, an empty one, and not an error.
    head_only.read_body = false;
    auto head = client->send(head_only, nullptr);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 200);
    ASSERT_TRUE(head->body);
    EXPECT_EQ(*head->body, "");

    // A 404 counts as an answer: send succeeds, and the status and the text are there to read.
    auto missing = client->send(get(server, "/missing"), nullptr);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404);
    ASSERT_TRUE(missing->body);
    EXPECT_EQ(*missing->body, "not found");
}

TEST_F(HttpClientTest, EachBoundEndsTheExchange) {
    // The time bounds are long enough for the head to come back first on a loaded machine
    // (under Wine a wait of a few hundred milliseconds can pass before the head is read): each
    // must end the exchange in the body, where the server stalls, and no sooner than it says.
    constexpr auto kBound = 2s;
    struct Case {
        const char* name;
        const char* path;
        std::uint64_t max_body;
        std::optional<std::chrono::milliseconds> stall;
        std::optional<std::chrono::milliseconds> total;
        std::string error;
    };
    // The first two cases pass 1000 bytes of 204800, once with the length known from the head and
    // once only by counting, and must give the same text. Each timed case sets one time limit and
    // leaves the other unset, so the error tells which one fired.
    const std::vector<Case> cases = {
        {"announced too large", "/with", 1000, 5s, std::nullopt, "the response is larger than 1000 bytes"},
        {"streamed too large", "/without", 1000, 5s, std::nullopt, "the response is larger than 1000 bytes"},
        {"stalled", "/stall", infra::http::kDefaultMaxBody, kBound, std::nullopt,
         "the transfer stalled: nothing arrived for 2000 ms"},
        {"total", "/stall", infra::http::kDefaultMaxBody, std::nullopt, kBound, "operation timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = get(server, c.path);
        request.limits.max_body = c.max_body;
        request.limits.stall = c.stall;
        request.limits.total = c.total;
        const bool timed = std::string(c.path) == "/stall";
        const auto start = std::chrono::steady_clock::now();
        auto response = client->send(request, nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        if (timed) {
            EXPECT_GE(took, kBound);
        }
        // The size cases must end within 3 s, less than their 5 s stall limit, so running into
        // that limit cannot pass for a size refusal. The timed ones get from 2 s to under 5 s.
        EXPECT_LT(took, timed ? kBound + 3s : 3s);
        // The head had arrived before the bound was met, so send itself succeeds and the failure
        // sits in the body.
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        ASSERT_FALSE(response->body);
        EXPECT_EQ(response->body.error(), infra::http::kBodyError + c.error);
    }
}

TEST_F(HttpClientTest, CancelAndUnusableAddresses) {
    CancelSignal cancel;
    Progress progress;
    // Cancels from inside the head callback, when the head is already in, so the cancel shows up
    // as a body error and not as a failure of send.
    progress.head = [&](const infra::http::Response&) {
        cancel.cancel();
        return true;
    };
    auto cancelled = client->send(get(server, "/stall"), &cancel, progress);
    ASSERT_TRUE(cancelled) << cancelled.error();
    ASSERT_FALSE(cancelled->body);
    EXPECT_EQ(cancelled->body.error(), std::string(infra::http::kBodyError) + "request cancelled");
    // The signal stays cancelled, so a second send with it fails as a whole, without the body
    // prefix, and no request reaches the server.
    auto again = client->send(get(server, "/with"), &cancel);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "request cancelled");

    Request ftp;
    // The address parses, so the refusal of the scheme comes from send.
    ftp.url = *infra::http::parse_absolute_url("ftp://127.0.0.1/x");
    auto refused = client->send(ftp, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "builder error: URL scheme is not allowed: ftp");
    EXPECT_EQ(server.requests().size(), 1u);  // the stalled one: none after the cancel, none for ftp
}

}  // namespace
}  // namespace dunmora::testing
