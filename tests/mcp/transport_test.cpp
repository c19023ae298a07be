// The transport at "/mcp" answered without sockets, and the session store's bounds.
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "mcp/transport.hpp"
#include "mcp_fixture.hpp"
#include "support/json_cases.hpp"

namespace dunmora::testing {
namespace {

using mcp::http::verb;

// Hands built HTTP requests straight to route and handle_mcp and checks the reply fields, so no
// port is opened. The fixture owns a session store and a context pointing at it; initialize()
// opens a session, and its id goes into the Mcp-Session-Id header of later requests. The last two
// tests drive SessionStore directly and pass in the time points, so the limits are tested without
// waiting. The port here is used both for the context and for the default Host header, which must
// agree.
constexpr std::uint16_t kPort = 18788;

// GoogleTest builds a new fixture for each test, so the store starts empty and session counts can
// be exact.
class McpTransport : public ::testing::Test {
protected:
    McpTransport() {
        ctx.sessions = &sessions;
        // A factory rather than one shared server: whoever calls it gets a new McpServer. The
        // engine is stopped, which is enough for initialize and the protocol ping.
        ctx.make_service = [] { return std::make_shared<const mcp::McpServer>(stopped_engine(), std::nullopt); };
        ctx.port = kPort;
    }

    // Sets a matching Host first and then the given headers. As set replaces a field of the same
    // name, a test can override Host afterwards. The number 11 means HTTP/1.1.
    mcp::HttpRequest request(verb method, std::vector<std::pair<std::string, std::string>> headers,
                             std::string body = "", const std::string& target = "/mcp") {
        mcp::HttpRequest r(method, target, 11);
        r.set(mcp::http::field::host, "127.0.0.1:" + std::to_string(kPort));
        for (const auto& [name, value] : headers) r.set(name, value);
        r.body() = std::move(body);
        return r;
    }
    std::vector<std::pair<std::string, std::string>> post_headers(const std::string& session = "") {
        std::vector<std::pair<std::string, std::string>> h{{"Content-Type", "application/json"},
                                                           {"Accept", "application/json, text/event-stream"}};
        // An empty session leaves the header out altogether. That matters because a missing header
        // gives 400 while an unknown id gives 404.
        if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
        return h;
    }
    std::string initialize() {
        auto reply = mcp::handle_mcp(ctx, request(verb::post, post_headers(), kInitializeBody));
        // EXPECT is used because ASSERT macros need a function returning void; on failure the id
        // is still returned.
        EXPECT_EQ(reply.status, mcp::http::status::ok);
        return reply.session_id;
    }

    // Declared before ctx, which keeps a pointer to it, so the store is built first and destroyed
    // last.
    mcp::SessionStore sessions;
    mcp::TransportContext ctx;
};

TEST_F(McpTransport, InitializeOpensASessionWithARandomId) {
    auto reply = mcp::handle_mcp(ctx, request(verb::post, post_headers(), kInitializeBody));
    EXPECT_EQ(reply.status, mcp::http::status::ok);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body,
              R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"dunmora MCP 服务。示例工具：ping（连通性）、get_settings（只读设置快照）。","protocolVersion":"2025-06-18","serverInfo":{"name":"dunmora-mcp","version":"1.0.1"}}})");
    // The id is 32 lowercase hex digits, the length of 16 bytes written out. A second initialize
    // must give a different id and add a session, hence the count of 2 below.
    EXPECT_EQ(reply.session_id.size(), 32u);
    EXPECT_EQ(reply.session_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto second = initialize();
    EXPECT_NE(second, reply.session_id);
    EXPECT_EQ(sessions.size(), 2u);
}

TEST_F(McpTransport, ErrorTable) {
    // One session serves the whole table. No row deletes it, and rows expecting 200 come after
    // many failing ones, so a rejected request must leave the session usable.
    const auto session = initialize();
    const std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    // The body is valid JSON-RPC apart from its depth, so the 400 comes from the nesting limit.
    // The object is level 1, so the 128th bracket is level 129, the first too deep. With 49
    // characters before the first bracket, the reported column is 49 + 128 = 177, counted from 1.
    const std::string deep_ping = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":)" + nested_arrays(40000) + "}";
    // Header failures answer with plain text, JSON failures with a JSON-RPC error. That error
    // repeats the id if one could be read, such as 4, and has null for a batch or unparsed text.
    // Accept may use wildcards, and Content-Type ignores case and parameters. Rows that change a
    // header after building the request do so in a lambda called on the spot.
    const struct {
        const char* name;
        mcp::HttpRequest req;
        int status;
        std::string body;  // empty: not compared
    } cases[] = {
        {"PUT", request(verb::put, post_headers(session), ping), 405, "Method Not Allowed"},
        {"OPTIONS", request(verb::options, {}), 405, ""},
        {"Accept without event stream", request(verb::post, {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Mcp-Session-Id", session}}, ping), 406,
         "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {"no Accept", request(verb::post, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}}, ping), 406, ""},
        {"text/plain body", request(verb::post, {{"Content-Type", "text/plain"}, {"Accept", "*/*"}, {"Mcp-Session-Id", session}}, ping), 415,
         "Unsupported Media Type: Content-Type must be application/json"},
        {"no Content-Type", request(verb::post, {{"Accept", "application/json, text/event-stream"}, {"Mcp-Session-Id", session}}, ping), 415, ""},
        {"not JSON", request(verb::post, post_headers(session), "{nope"), 400, ""},
        {"nested 40,000 deep", request(verb::post, post_headers(session), deep_ping), 400,
         R"({"error":{"code":-32700,"message":"Parse error: nesting deeper than 128 levels at line 1 column )" +
             std::to_string(deep_ping.find('[') + 128) + R"("},"id":null,"jsonrpc":"2.0"})"},
        {"batch", request(verb::post, post_headers(session), "[" + ping + "]"), 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: batches are not supported"},"id":null,"jsonrpc":"2.0"})"},
        {"not JSON-RPC", request(verb::post, post_headers(session), R"({"jsonrpc":"2.0","id":4})"), 400,
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
        {"no session", request(verb::post, post_headers(), ping), 400, "Bad Request: Mcp-Session-Id header is required"},
        {"unknown session", request(verb::post, post_headers("0123"), ping), 404, "Not Found: Session not found"},
        {"unknown protocol version", [&] { auto r = request(verb::post, post_headers(session), ping); r.set("MCP-Protocol-Version", "1999-01-01"); return r; }(), 400,
         "Bad Request: Unsupported protocol version: 1999-01-01"},
        {"GET without event stream", request(verb::get, {{"Accept", "application/json"}, {"Mcp-Session-Id", session}}), 406, ""},
        {"GET without session", request(verb::get, {{"Accept", "text/event-stream"}}), 400, ""},
        {"DELETE of an unknown session", request(verb::delete_, {{"Mcp-Session-Id", "ffff"}}), 404, ""},
        {"foreign Host", [&] { auto r = request(verb::post, post_headers(session), ping); r.set("Host", "evil.example:18788"); return r; }(), 403, ""},
        {"Host with another port", [&] { auto r = request(verb::post, post_headers(session), ping); r.set("Host", "localhost:1"); return r; }(), 403, ""},
        {"web page Origin", [&] { auto r = request(verb::post, post_headers(session), ping); r.set("Origin", "https://evil.example"); return r; }(), 403, ""},
        {"loopback Origin", [&] { auto r = request(verb::post, post_headers(session), ping); r.set("Origin", "http://localhost:5173"); return r; }(), 200,
         R"({"id":9,"jsonrpc":"2.0","result":{}})"},
        {"known protocol version", [&] { auto r = request(verb::post, post_headers(session), ping); r.set("MCP-Protocol-Version", "2025-11-25"); return r; }(), 200, ""},
        {"notification", request(verb::post, post_headers(session), R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), 202, ""},
        {"response from the client", request(verb::post, post_headers(session), R"({"jsonrpc":"2.0","id":"s1","result":{}})"), 202, ""},
        {"media type parameters", request(verb::post, {{"Content-Type", "Application/JSON; charset=utf-8"}, {"Accept", "application/*, text/*"}, {"Mcp-Session-Id", session}}, ping), 200, ""},
        {"another path", request(verb::post, post_headers(session), ping, "/other"), 404, ""},
        {"path with a query", request(verb::post, post_headers(session), ping, "/mcp?x=1"), 200, ""},
    };
    for (const auto& c : cases) {
        // Uses route rather than handle_mcp so that the path is checked too: "/other" is 404,
        // while a query after "/mcp" is ignored.
        const auto reply = mcp::route(ctx, c.req);
        EXPECT_EQ(static_cast<int>(reply.status), c.status) << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << c.name;
        }
    }
    EXPECT_EQ(mcp::route(ctx, request(verb::options, {})).allow, "GET, POST, DELETE");
    // The table cannot express this, because an empty body there means no comparison.
    EXPECT_EQ(mcp::route(ctx, request(verb::post, post_headers(session), ping, "/other")).body, "");
    // Reads just the error code, so the test does not depend on the wording of the parser's
    // message.
    const auto parse = mcp::route(ctx, request(verb::post, post_headers(session), "{nope"));
    EXPECT_EQ(json::parse(parse.body).value().at("error").at("code"), -32700);
}

TEST_F(McpTransport, GetOpensTheStreamAndDeleteEndsTheSession) {
    const auto session = initialize();
    auto get = mcp::handle_mcp(ctx, request(verb::get, {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
    EXPECT_EQ(get.status, mcp::http::status::ok);
    ASSERT_TRUE(get.stream);
    bool ended = false;
    // The callback is kept by the session and runs when the session ends. DELETE must run it
    // before handle_mcp returns, since the flag is read right after without waiting.
    ASSERT_TRUE(get.stream->add_stream([&] { ended = true; }));
    auto del = mcp::handle_mcp(ctx, request(verb::delete_, {{"Mcp-Session-Id", session}}));
    EXPECT_EQ(del.status, mcp::http::status::ok);
    EXPECT_TRUE(ended);
    // An ended session refuses new streams by returning false, so a late stream cannot attach to
    // it.
    EXPECT_FALSE(get.stream->add_stream([] {}));
    auto after = mcp::handle_mcp(ctx, request(verb::post, post_headers(session), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
    // A deleted session looks the same to the client as one that never existed.
    EXPECT_EQ(after.status, mcp::http::status::not_found);
}

TEST(McpSessions, FullStoreEndsTheLongestUnused) {
    mcp::SessionStore store(3, std::chrono::minutes(30));
    // A fixed point one hour past the clock's epoch; the steps below are added to it, so the order
    // of use does not depend on how fast the test runs.
    const auto t0 = mcp::SteadyClock::time_point{} + std::chrono::hours(1);
    auto server = std::make_shared<const mcp::McpServer>(stopped_engine(), std::nullopt);
    auto a = *store.create(server, "v", t0);
    auto b = *store.create(server, "v", t0 + std::chrono::seconds(1));
    auto c = *store.create(server, "v", t0 + std::chrono::seconds(2));
    // An open stream protects b from being pushed out, however long ago it was used.
    store.stream_opened(b);
    ASSERT_TRUE(store.find(a->id(), t0 + std::chrono::seconds(3)));  // a used again: b is oldest, but streaming
    // The store is at its limit of 3, so one session must go. Last uses are a at 3 s, b at 1 s and
    // c at 2 s; b is streaming, so c is the oldest that may be ended.
    auto d = *store.create(server, "v", t0 + std::chrono::seconds(4));
    EXPECT_EQ(store.size(), 3u);
    EXPECT_TRUE(c->ended());
    EXPECT_FALSE(store.find(c->id()));
    EXPECT_FALSE(a->ended());
    EXPECT_FALSE(b->ended());
    EXPECT_FALSE(d->ended());
}

TEST(McpSessions, IdleSessionsEndAfterTheLimit) {
    mcp::SessionStore store(64, std::chrono::minutes(30));
    const auto t0 = mcp::SteadyClock::time_point{} + std::chrono::hours(1);
    auto server = std::make_shared<const mcp::McpServer>(stopped_engine(), std::nullopt);
    auto idle = *store.create(server, "v", t0);
    auto used = *store.create(server, "v", t0);
    auto streaming = *store.create(server, "v", t0);
    store.stream_opened(streaming);
    // A lookup counts as use and moves the last use of this session to minute 20.
    store.find(used->id(), t0 + std::chrono::minutes(20));
    // Exactly 30 minutes idle is still within the limit; a session is reaped only beyond it. At
    // minute 31 the idle one goes, while the used one has been idle for 11 minutes.
    EXPECT_EQ(store.reap(t0 + std::chrono::minutes(30)), 0u);
    EXPECT_EQ(store.reap(t0 + std::chrono::minutes(31)), 1u);
    EXPECT_TRUE(idle->ended());
    EXPECT_FALSE(used->ended());
    // Minute 51 is 31 minutes after the lookup at minute 20, so the used session goes now.
    EXPECT_EQ(store.reap(t0 + std::chrono::minutes(51)), 1u);
    EXPECT_TRUE(used->ended());
    EXPECT_FALSE(streaming->ended());  // a client holds its stream open
    // Closing the stream removes the protection. At minute 91 the session is 31 minutes past the
    // close and is reaped, which leaves the store empty.
    store.stream_closed(streaming, t0 + std::chrono::minutes(60));
    EXPECT_EQ(store.reap(t0 + std::chrono::minutes(91)), 1u);
    EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace dunmora::testing
