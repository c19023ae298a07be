// The bridge checks against a server in another process: bridge_remote_client URL_FILE waits
// for the file (written by the server, see bridge/url_file.hpp), connects to the address in it
// and runs the checks; the last one asks the server to end.
#include <gtest/gtest.h>

#include "bridge/bridge_client.hpp"
#include "json/parse.hpp"
#include "support/strict_run.hpp"

namespace dunmora::testing {
namespace {

using namespace std::chrono_literals;

// Set by main before the tests start and only read after that. Each test reaches the server
// through the port and secret held here.
PageAddress address;

std::unique_ptr<WsClient> client() { return page_client(address.port, address.secret); }

// Gives back the whole reply, so ASSERT_TRUE around a call only shows that a reply came; a test
// that cares about success has to look at "ok" itself.
std::optional<json::Value> call(WsClient& c, int id, const std::string& cmd, const std::string& args = "{}") {
    return invoke(c, id, cmd, args);
}

// Opens a connection of its own, which the server counts too. If connecting or asking fails, the
// result is a default Value, so callers check is_object() before they index it.
json::Value stats() {
    auto c = client();
    if (!c) return {};
    auto r = call(*c, 1, "stats");
    return r ? (*r)["value"] : json::Value();
}

// Uses a fresh connection, to show that the server still accepts clients and not just that an old
// one survived. A failed ASSERT leaves only this function; the calling test goes on.
void expect_serving() {
    auto c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":99,"cmd":"echo","args":{"still":"here"}})"));
    EXPECT_EQ(c->read(), R"({"t":"reply","id":99,"ok":true,"value":{"still":"here"}})");
}

TEST(RemoteBridge, InvokeAndReply) {
    auto c = client();
    ASSERT_TRUE(c);
    // Replies are compared as text, so key order and the unescaped "é" count as well. Each reply
    // is read before the next request goes out, which keeps the order fixed even for "later".
    const std::pair<std::string, std::string> cases[] = {
        {R"({"t":"invoke","id":1,"cmd":"echo","args":{"a":[1,"é"]}})", R"({"t":"reply","id":1,"ok":true,"value":{"a":[1,"é"]}})"},
        {R"({"t":"invoke","id":2,"cmd":"later","args":{}})", R"({"t":"reply","id":2,"ok":true,"value":"from another thread"})"},
        {R"({"t":"invoke","id":3,"cmd":"nope","args":{}})", R"({"t":"reply","id":3,"ok":false,"error":"Command nope not found"})"},
    };
    for (const auto& [request, reply] : cases) {
        ASSERT_TRUE(c->send(request));
        EXPECT_EQ(c->read(), reply);
    }
}

TEST(RemoteBridge, EngineStateAndEvents) {
    auto c = client();
    ASSERT_TRUE(c);
    auto before = call(*c, 1, "get_state");
    ASSERT_TRUE(before);
    ASSERT_EQ((*before)["ok"], true);
    // The check is relative to the state found here: if enabled was false, the event and the
    // second get_state must both say true.
    const bool enabled = (*before)["value"]["enabled"].get<bool>();
    auto other = client();
    ASSERT_TRUE(other);
    ASSERT_TRUE(call(*other, 1, "echo"));  // its hello is in
    auto asking = client();  // its copy of the event may come before its reply
    ASSERT_TRUE(asking);
    ASSERT_TRUE(call(*asking, 2, "toggle"));
    // Skips other messages until the event turns up. An empty read ends the loop too, and the
    // ASSERT after it tells the two apart.
    for (auto* w : {c.get(), other.get()}) {
        std::optional<std::string> m;
        while ((m = w->read()) && m->find(R"("event":"engine-state-changed")") == std::string::npos) {
        }
        ASSERT_TRUE(m);
        EXPECT_EQ((*json::parse(*m))["payload"]["enabled"], !enabled);
    }
    // Asked only after the event was seen, because the reply to "toggle" is null and says nothing
    // about the new state.
    auto after = call(*c, 3, "get_state");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["value"]["enabled"], !enabled);
}

TEST(RemoteBridge, EventsReachEveryClient) {
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(client());
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(call(*clients.back(), 1, "echo"));
    }
    auto asking = client();  // its own copy of the event comes before its reply
    ASSERT_TRUE(asking);
    ASSERT_TRUE(call(*asking, 2, "broadcast", R"({"event":"config-changed","payload":{"x":1}})"));
    for (auto& c : clients) {
        std::optional<std::string> m;
        while ((m = c->read()) && m->find("config-changed") == std::string::npos) {
        }
        // An empty optional also differs from the text, so a lost connection fails here without a
        // check of its own.
        EXPECT_EQ(m, R"({"t":"event","event":"config-changed","payload":{"x":1}})");
    }
}

TEST(RemoteBridge, RefusedWithoutCrashing) {
    const std::string port = std::to_string(address.port);
    std::string wrong = address.secret;
    // Changes the last character only, so the length stays right: a final '0' becomes '1',
    // anything else becomes '0'. The secret must not be empty.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        ConnectOptions options;
        unsigned status;
        std::string message;
    };
    // Starts from the default options and changes one, so a refusal can be traced to that single
    // difference.
    auto with = [](auto change) {
        ConnectOptions o;
        change(o);
        return o;
    };
    const std::string hello = R"({"t":"hello","secret":")" + address.secret + "\"}";
    const Case cases[] = {
        {"wrong Host", with([&](auto& o) { o.host = "localhost:" + port; }), 403, ""},
        {"wrong Origin", with([&](auto& o) { o.origin = "http://evil.example"; }), 403, ""},
        {"no Origin", with([&](auto& o) { o.send_origin = false; }), 403, ""},
        {"wrong subprotocol", with([&](auto& o) { o.subprotocol = wrong; }), 403, ""},
        {"wrong secret", {}, 101, R"({"t":"hello","secret":")" + wrong + "\"}"},
        {"oversized", {}, 101, std::string(1024 * 1024 + 1, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsClient ws;
        const bool upgraded = ws.connect(address.port, c.options);
        EXPECT_EQ(ws.status, c.status);
        if (c.status == 101) {
            ASSERT_TRUE(upgraded);
            // A valid hello goes first, so that the close is due to the size of the next message,
            // 1,048,577 bytes or one over 1 MiB, and not to a missing hello.
            if (std::string(c.what) == "oversized") ws.send(hello);
            ws.send(c.message);
            EXPECT_TRUE(ws.closed_by_server());
        }
        expect_serving();
    }
    auto r = http_request(address.port, bhttp::verb::get, "/", "evil.example:" + port);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403u);
    auto page = http_request(address.port, bhttp::verb::get, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    // The closing ";" pins the whole port: 5123 would not be satisfied by 51234.
    EXPECT_EQ(page->csp.find("connect-src ws://127.0.0.1:" + port + ";") != std::string::npos, true) << page->csp;
}

TEST(RemoteBridge, AHundredClientsLeaveNoConnectionBehind) {
    for (int i = 0; i < 100; ++i) {
        auto c = client();
        ASSERT_TRUE(c) << i;
        ASSERT_TRUE(call(*c, 1, "echo")) << i;
    }
    // Only the asking connection is left.
    EXPECT_TRUE(eventually([] {
        // Polled, since the server may notice the last closed connections a little later. The
        // expected 1 is the connection stats() itself opens.
        auto s = stats();
        return s.is_object() && s["live"] == 1 && s["clients"] == 1;
    }, 10s)) << stats().dump();
}

// Has to stay the last test: once the server has ended, the others would have nothing to connect
// to.
TEST(RemoteBridge, ZzShutdown) {
    auto c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"shutdown","args":{}})"));
    EXPECT_TRUE(c->closed_by_server(10s));
}

}  // namespace
}  // namespace dunmora::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so only the program name and
    // URL_FILE may be left.
    if (argc != 2) {
        std::fprintf(stderr, "usage: bridge_remote_client URL_FILE\n");
        return 2;
    }
    auto address = dunmora::testing::wait_for_page_address(argv[1], std::chrono::seconds(120));
    if (!address) return 2;
    dunmora::testing::address = *address;
    return dunmora::testing::run_all_tests_strictly();
}
