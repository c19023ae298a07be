// The bridge end to end: a real server on 127.0.0.1 and real WebSocket and HTTP clients.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/bridge_client.hpp"
#include "bridge/server.hpp"
#include "bridge/ui_loop.hpp"
#include "core/engine/spawn.hpp"
#include "core/engine/state.hpp"
#include "core/engine_fakes.hpp"
#include "json/parse.hpp"
#include "support/connection_flood.hpp"
#include "support/fault_log.hpp"
#include "support/hostile_json.hpp"
#include "support/json_cases.hpp"

namespace dunmora::testing {
namespace {

using namespace std::chrono_literals;

// Every step uses the overloads that report through an error code, so nothing throws. A folder
// that cannot be opened gives 0, and an error part way ends the loop with the entries counted so
// far.
std::size_t count_entries(const char* folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}
// Opening the folder takes a descriptor of its own, which is listed too. The number is therefore
// one too high, which cancels out when two counts are compared, as the tests below do.
std::size_t open_descriptors() { return count_entries("/proc/self/fd"); }
// On Linux this folder holds one entry per thread of the process.
std::size_t live_threads() { return count_entries("/proc/self/task"); }

// A small command handler: echo, a reply from another thread, a throw, a dropped reply.
class BridgeTest : public ::testing::Test {
protected:
    // The starting options of the tests, which change fields of the returned copy before they hand
    // it to start(). Both callbacks capture the fixture, so the server has to be gone before the
    // fixture's members are, which TearDown sees to.
    bridge::ServerOptions options() {
        bridge::ServerOptions o;
        o.post_to_ui = [this](std::function<void()> task) { ui.post(std::move(task)); };
        o.dispatch = [this](ipc::Invocation& call) {
            // Recorded instead of asserted here, because the handler may run on a thread other
            // than the test's. The first test reads the flag once its replies are in.
            if (std::this_thread::get_id() != ui.id()) off_ui_thread = true;
            if (call.command == "echo") {
                call.reply(std::get<json::Value>(call.args));
            } else if (call.command == "fail") {
                call.reply(util::fail("it failed: \"quoted\""));
            } else if (call.command == "later") {
                // The reply function moves into the thread, so it outlives the call and this
                // handler can return true before an answer exists. The thread is detached: nothing
                // waits for it, and it may call reply after the server has stopped.
                std::thread([reply = std::move(call.reply)] {
                    std::this_thread::sleep_for(5ms);
                    reply(json::Value("from another thread"));
                }).detach();
            } else if (call.command == "boom") {
                // The exception leaves the handler on purpose. The client is expected to get it as
                // an error reply that carries the command's name and the text of what().
                throw std::runtime_error("handler threw");
            } else if (call.command == "drop") {
                // Clearing the function without calling it leaves the call with no answer of its
                // own. The server is expected to notice and send an error reply in its place, so
                // the client does not wait for ever.
                call.reply = nullptr;
            } else if (call.command == "burst") {
                // Ten messages on the caller's channel and the reply, queued at once; then
                // whatever the test does next (such as stopping the server).
                const auto channel = std::get<json::Value>(call.args)["onEvent"].get<std::string>();
                // The numbers are passed as JSON text, so they arrive unquoted: the first message
                // holds 0, the last 9.
                for (int i = 0; i < 10; ++i) call.send_channel(channel, std::to_string(i));
                call.reply(json::Value("done"));
                // This runs inside the handler, before burst_done is set. A test that sees the
                // flag therefore knows that its hook, even one that stops the server, has
                // returned.
                if (after_burst) after_burst();
                burst_done = true;
            } else {
                // False means the command is not one of ours. The client then gets "Command
                // set_nothing not found", for example.
                return false;
            }
            return true;
        };
        return o;
    }

    // Takes the options by value, since the server keeps them. The page URL is the source of both
    // the address and the secret, so clients connect with what a real page would be given. The
    // secret is copied to the fixture because TearDown needs it after the server is gone.
    void start(bridge::ServerOptions o) {
        auto started = bridge::Server::start(std::move(o));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        address = *parse_page_address(server->page_url());
        secret = address.secret;
    }

    // A client that presented the secret in its first message.
    std::unique_ptr<WsClient> client() { return page_client(server->port(), address.secret); }

    // The server still answers a proper client.
    void expect_serving() {
        // Uses a fresh connection, so it shows that new clients are accepted as well as answered.
        // It needs a free place under max_connections, and its connection ends when the function
        // returns, so the server's live count may drop a moment later.
        auto c = client();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":99,"cmd":"echo","args":{"still":"here"}})"));
        EXPECT_EQ(c->read(), R"({"t":"reply","id":99,"ok":true,"value":{"still":"here"}})");
    }

    void TearDown() override {
        // Stopping the server first puts whatever it logs while closing into the search below.
        server.reset();
        // An empty secret would be found at position 0 of any line, so the length is checked
        // before the search. It also makes a test that did not get through start() fail here.
        ASSERT_EQ(secret.size(), 32u);
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }

    // Members are destroyed in reverse order. The log capture and the UI loop come before the
    // server here, so they exist before it starts and outlast it even if TearDown did not run.
    LogCapture logs;
    UiLoop ui;
    // Atomic because the thread that runs the handler writes it and the test's thread reads it.
    std::atomic<bool> off_ui_thread{false};
    // Set it before sending "burst": the handler reads it on the UI thread without a lock.
    std::function<void()> after_burst;
    std::atomic<bool> burst_done{false};
    std::unique_ptr<bridge::Server> server;
    PageAddress address;
    std::string secret;
};

TEST_F(BridgeTest, InvocationsAreAnsweredThroughTheHandlerOnTheUiThread) {
    start(options());
    auto c = client();
    ASSERT_TRUE(c);
    struct Case {
        std::string request;
        std::string reply;
    };
    // The first row sends b before a and expects a before b, since objects come back with sorted
    // keys. Missing args become {}, while an explicit null stays null. The last id is negative and
    // too large for 32 bits, and must come back digit for digit.
    const Case cases[] = {
        {R"({"t":"invoke","id":1,"cmd":"echo","args":{"b":[1,2],"a":"é"}})",
         R"({"t":"reply","id":1,"ok":true,"value":{"a":"é","b":[1,2]}})"},
        {R"({"t":"invoke","id":2,"cmd":"echo"})", R"({"t":"reply","id":2,"ok":true,"value":{}})"},
        {R"({"t":"invoke","id":3,"cmd":"echo","args":5})", R"({"t":"reply","id":3,"ok":true,"value":5})"},
        {R"({"t":"invoke","id":4,"cmd":"fail","args":{}})",
         R"({"t":"reply","id":4,"ok":false,"error":"it failed: \"quoted\""})"},
        {R"({"t":"invoke","id":5,"cmd":"later","args":{}})",
         R"({"t":"reply","id":5,"ok":true,"value":"from another thread"})"},
        {R"({"t":"invoke","id":6,"cmd":"set_nothing","args":{}})",
         R"({"t":"reply","id":6,"ok":false,"error":"Command set_nothing not found"})"},
        {R"({"t":"invoke","id":7,"cmd":"boom","args":{}})",
         R"({"t":"reply","id":7,"ok":false,"error":"command boom failed: handler threw"})"},
        {R"({"t":"invoke","id":8,"cmd":"drop","args":{}})",
         R"({"t":"reply","id":8,"ok":false,"error":"command drop ended without a reply"})"},
        {R"({"t":"invoke","id":9,"args":{}})",
         R"({"t":"reply","id":9,"ok":false,"error":"invalid message: invoke without a command name"})"},
        {R"({"t":"invoke","id":-12345678901,"cmd":"echo","args":null})",
         R"({"t":"reply","id":-12345678901,"ok":true,"value":null})"},
    };
    // All rows share one connection and wait for their answer before the next is sent, so this
    // also shows that an error reply, even for a handler that threw, leaves the connection usable.
    for (const auto& c_ : cases) {
        ASSERT_TRUE(c->send(c_.request)) << c_.request;
        EXPECT_EQ(c->read(), c_.reply) << c_.request;
    }
    EXPECT_FALSE(off_ui_thread);

    // Calls in flight at once each get their own answer.
    for (int id = 100; id < 110; ++id)
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"later","args":{}})"));
    // The ten threads may finish in any order, so the replies go into a set. Two equal replies
    // would collapse into one, and ten entries from ten reads mean ten different answers.
    std::set<std::string> replies;
    for (int i = 0; i < 10; ++i)
        if (auto m = c->read()) replies.insert(*m);
    EXPECT_EQ(replies.size(), 10u);
    EXPECT_TRUE(replies.contains(R"({"t":"reply","id":109,"ok":true,"value":"from another thread"})"));
}

TEST_F(BridgeTest, TheSecretMayComeAsTheSubprotocol) {
    start(options());
    WsClient c;
    ConnectOptions o;
    // The secret is the second of two offered names, so the server has to look through the list
    // instead of comparing the whole header.
    o.subprotocol = "other, " + address.secret;
    ASSERT_TRUE(c.connect(server->port(), o));
    // A WebSocket server names the subprotocol it picked in its answer. It has to be the secret
    // alone, without "other".
    EXPECT_EQ(c.response_header(bhttp::field::sec_websocket_protocol), address.secret);
    // No hello goes first: the subprotocol has already presented the secret, so an invoke is
    // accepted at once.
    ASSERT_TRUE(c.send(R"({"t":"invoke","id":1,"cmd":"echo","args":{}})"));
    EXPECT_EQ(c.read(), R"({"t":"reply","id":1,"ok":true,"value":{}})");
}

TEST_F(BridgeTest, EventsReachEveryConnectedClientInOrder) {
    start(options());
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(client());
    for (auto& c : clients) ASSERT_TRUE(c);
    // The hello of each is in before the events go out.
    for (auto& c : clients) {
        // Messages of one connection are handled in order, so a reply to this echo proves that the
        // hello before it was taken. Without the wait an event could go out before a client counts
        // as connected, and the reads below would be one short.
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"echo","args":{}})"));
        ASSERT_TRUE(c->read());
    }
    EXPECT_EQ(server->ipc_clients(), 3u);
    server->broadcast_event("engine-state-changed", R"({"enabled":true})");
    ASSERT_TRUE(server->emit("config-changed", R"({"x":[1]})"));
    // An empty payload is not valid JSON, so it is expected to go out as null.
    server->broadcast_event("log", "");
    for (auto& c : clients) {
        EXPECT_EQ(c->read(), R"({"t":"event","event":"engine-state-changed","payload":{"enabled":true}})");
        EXPECT_EQ(c->read(), R"({"t":"event","event":"config-changed","payload":{"x":[1]}})");
        EXPECT_EQ(c->read(), R"({"t":"event","event":"log","payload":null})");
    }
    // A client that has not presented the secret gets no events.
    WsClient stranger;
    ASSERT_TRUE(stranger.connect(server->port()));
    server->broadcast_event("engine-state-changed", "{}");
    // Reading the event at a proper client first shows that it has gone out, so the silence of the
    // stranger below is not just an early look.
    EXPECT_EQ(clients[0]->read(), R"({"t":"event","event":"engine-state-changed","payload":{}})");
    EXPECT_EQ(stranger.read(100ms), std::nullopt);
    // No message could also mean a closed connection. The timeout shows that this one is still
    // open and simply quiet.
    EXPECT_TRUE(stranger.timed_out);
}

TEST_F(BridgeTest, WebSocketClientsWithoutTheRightCredentialsAreTurnedAway) {
    auto o = options();
    // Small enough for the row with 5000 characters of args to exceed it, while a hello with its
    // 32-character secret fits easily.
    o.max_message_bytes = 4096;
    start(std::move(o));
    const std::string port = std::to_string(server->port());
    const std::string hello = R"({"t":"hello","secret":")" + address.secret + "\"}";
    std::string wrong = address.secret;
    // Swaps the last character: 0 becomes 1 and anything else becomes 0. The result differs from
    // the secret in one place and keeps its length, so a check of length or of a prefix would not
    // catch it.
    wrong.back() = wrong.back() == '0' ? '1' : '0';

    struct Refused {
        const char* what;
        ConnectOptions connect;
        unsigned status;  // the upgrade's answer; 101 when the upgrade goes through
        std::vector<std::pair<std::string, bool>> messages;  // text, binary
    };
    // Applies a change to default options and returns them, so a table row states just the one
    // thing that is wrong with it.
    auto with = [](auto change) {
        ConnectOptions o;
        change(o);
        return o;
    };
    // There are two ways to be turned away. A bad Host, Origin, path or subprotocol is answered
    // before the upgrade, with 403 or 404. A bad first message can be seen only after it, so those
    // rows expect 101 and then a close.
    const Refused cases[] = {
        {"wrong Host", with([&](auto& o) { o.host = "localhost:" + port; }), 403, {}},
        {"Host of a rebound name", with([&](auto& o) { o.host = "evil.example:" + port; }), 403, {}},
        {"Host with another port", with([&](auto& o) { o.host = "127.0.0.1:1"; }), 403, {}},
        {"wrong Origin", with([&](auto& o) { o.origin = "http://evil.example"; }), 403, {}},
        {"Origin of another port", with([&](auto& o) { o.origin = "http://127.0.0.1:1"; }), 403, {}},
        {"no Origin", with([&](auto& o) { o.send_origin = false; }), 403, {}},
        {"wrong secret as subprotocol", with([&](auto& o) { o.subprotocol = wrong; }), 403, {}},
        {"other path", with([&](auto& o) { o.target = "/socket"; }), 404, {}},
        {"wrong secret in hello", {}, 101, {{R"({"t":"hello","secret":")" + wrong + "\"}", false}}},
        {"secret cut short", {}, 101, {{R"({"t":"hello","secret":")" + address.secret.substr(1) + "\"}", false}}},
        {"empty secret", {}, 101, {{R"({"t":"hello","secret":""})", false}}},
        {"invoke before hello", {}, 101, {{R"({"t":"invoke","id":1,"cmd":"echo","args":{}})", false}}},
        {"not JSON before hello", {}, 101, {{"hello", false}}},
        {"binary message", {}, 101, {{hello, false}, {"\x01\x02", true}}},
        // (One whose id comes first is answered instead: windows_test.cpp.)
        {"oversized message without an id up front", {}, 101,
         {{hello, false}, {R"({"t":"invoke","cmd":"echo","args":")" + std::string(5000, 'x') + R"(","id":1})", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsClient ws;
        const bool upgraded = ws.connect(server->port(), c.connect);
        EXPECT_EQ(ws.status, c.status);
        if (c.status != 101) {
            EXPECT_FALSE(upgraded);
        } else {
            ASSERT_TRUE(upgraded);
            // The result of send is not checked, because the server may close before the last
            // message of a row is written. What counts is the close that follows.
            for (const auto& [text, binary] : c.messages) ws.send(text, binary);
            EXPECT_TRUE(ws.closed_by_server());
        }
        // A refusal must cost only the connection it concerns, so a proper client is tried after
        // every row.
        expect_serving();
    }
    // The server learns of a closed socket a little later than the client, so the counts are
    // waited for.
    EXPECT_TRUE(eventually([&] { return server->live_connections() == 0; }));
    EXPECT_TRUE(eventually([&] { return server->ipc_clients() == 0; }));
}

TEST_F(BridgeTest, AClientThatNeverPresentsTheSecretIsClosedAfterTheHelloTimeout) {
    auto o = options();
    o.hello_timeout = 200ms;
    start(std::move(o));
    WsClient c;
    ASSERT_TRUE(c.connect(server->port()));
    // The limit of 3 s is far above the 200 ms timeout. A slow machine still passes, and a server
    // that does not close at all fails.
    EXPECT_TRUE(c.closed_by_server(3s));
    EXPECT_TRUE(eventually([&] { return server->live_connections() == 0; }));
}

TEST_F(BridgeTest, MalformedMessagesOfAnAuthenticatedClientAreIgnored) {
    start(options());
    auto c = client();
    ASSERT_TRUE(c);
    // None of these has an id that could be answered: it is missing, a string, or a fraction. This
    // differs from an invoke with a whole-number id but no command, which does get an error reply.
    for (const char* text : {"not json", "[1,2]", R"({"t":5})", R"({"t":"shout"})", R"({"t":"invoke","id":"1","cmd":"echo"})",
                             R"({"t":"invoke","id":1.5,"cmd":"echo"})"})
        ASSERT_TRUE(c->send(text)) << text;
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"echo","args":{}})"));
    // Replies are read in the order they arrive, so an answer to any of the messages above would
    // turn up here first and fail the comparison.
    EXPECT_EQ(c->read(), R"({"t":"reply","id":1,"ok":true,"value":{}})");
}

TEST_F(BridgeTest, HttpRequestsAreCheckedAndAnsweredWithThePolicy) {
    // Static, so the table outlasts the test body: the server is stopped later, in TearDown.
    static const bridge::EmbeddedFile kFiles[] = {
        {"/index.html", "<!doctype html><title>t</title>"},
        {"/assets/index-abc.js", "export {};"},
        {"/assets/index-abc.css", "body{}"},
        {"/favicon-32x32.png", "\x89PNG"},
    };
    auto o = options();
    o.files = kFiles;
    start(std::move(o));
    const auto port = server->port();
    // No script hashes are passed, because the table above has no file that lists them.
    const std::string csp = bridge::content_security_policy(port, server->style_nonce());
    struct Case {
        std::string target;
        unsigned status;
        std::string content_type;
        std::string body;
    };
    // The query is dropped before the lookup, so /index.html?x=1 finds the page. A path with /../
    // is not resolved to the file it would lead to, but is a plain 404. An ordinary GET of the
    // socket's path is told to upgrade.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>t</title>"},
        {"/index.html?x=1", 200, "text/html; charset=utf-8", "<!doctype html><title>t</title>"},
        {"/assets/index-abc.js", 200, "text/javascript; charset=utf-8", "export {};"},
        {"/assets/index-abc.css", 200, "text/css; charset=utf-8", "body{}"},
        {"/favicon-32x32.png", 200, "image/png", "\x89PNG"},
        {"/missing.js", 404, "text/plain; charset=utf-8", "Not Found\n"},
        {"/../index.html", 404, "text/plain; charset=utf-8", "Not Found\n"},
        {"/ipc", 426, "text/plain; charset=utf-8", "426 Upgrade Required\n"},
    };
    for (const auto& c : cases) {
        auto r = http_request(port, bhttp::verb::get, c.target);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target;
        EXPECT_EQ(r->content_type, c.content_type) << c.target;
        // The policy belongs on error answers too, so it is checked for the 404 and 426 rows as
        // well.
        EXPECT_EQ(r->csp, csp) << c.target;
        EXPECT_EQ(r->body, c.body) << c.target;
    }
    // A page's own module scripts come with its origin; anything else is refused.
    auto own = http_request(port, bhttp::verb::get, "/assets/index-abc.js", {}, "http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200u);
    struct Refused {
        bhttp::verb method;
        std::string host;
        std::optional<std::string> origin;
        unsigned status;
    };
    const Refused refused[] = {
        {bhttp::verb::get, "localhost:" + std::to_string(port), std::nullopt, 403},
        {bhttp::verb::get, "127.0.0.1", std::nullopt, 403},
        {bhttp::verb::get, "", "http://evil.example", 403},
        {bhttp::verb::get, "", "null", 403},
        {bhttp::verb::post, "", std::nullopt, 405},
        {bhttp::verb::delete_, "", std::nullopt, 405},
    };
    for (const auto& c : refused) {
        auto r = http_request(port, c.method, "/", c.host, c.origin);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.host << " " << c.origin.value_or("-");
        EXPECT_EQ(r->csp, csp);
        // Besides the status, the body is searched, so a refusal that still carried the page would
        // fail.
        EXPECT_EQ(r->body.find("<!doctype"), std::string::npos);
    }
}

TEST_F(BridgeTest, TheBuiltInPageIsServed) {
    start(options());
    // No files are set in the options, so the answer comes from the assets built into the program.
    auto r = http_request(server->port(), bhttp::verb::get, "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
    // The policy names the hashes of the built page's inline scripts (none for the placeholder
    // page), and the page carries this launch's style nonce in place of its placeholder.
    std::vector<std::string> hashes;
    // The list is optional: without the file the vector stays empty, and the policy is built with
    // no hashes.
    if (const auto* list = bridge::find_asset(std::string(bridge::kScriptHashesFile)))
        hashes = bridge::parse_script_hashes(list->bytes);
    EXPECT_EQ(r->csp, bridge::content_security_policy(server->port(), server->style_nonce(), hashes));
    // The expected body is made from the same asset with the same nonce, so the two agree byte for
    // byte, whichever page was built in.
    EXPECT_EQ(r->body, bridge::with_nonce(bridge::find_asset("/index.html")->bytes, server->style_nonce()));
    EXPECT_EQ(r->body.find(bridge::kNoncePlaceholder), std::string::npos);
}

// Arguments nested past the parser's limit (a message of 129 levels or more) are refused with
// an error reply, and the connection serves the next call.
TEST_F(BridgeTest, AMessageNestedTooDeepIsAnsweredWithAnErrorAndTheConnectionGoesOn) {
    start(options());
    auto c = client();
    ASSERT_TRUE(c);
    // The message object is itself one level, so the depth of the whole is args_depth + 1: 128
    // gives 129 and is refused, 127 gives 128 and passes.
    const auto invoke = [](int id, std::size_t args_depth) {
        return R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"echo","args":)" + nested_arrays(args_depth) + "}";
    };
    const auto refused = [](int id) {
        return R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":false,"error":"invalid message: not JSON"})";
    };
    ASSERT_TRUE(c->send(invoke(1, 40000)));
    const std::string first = c->read().value_or("");
    // Compared by hand and cut to 200 characters, because a failure could otherwise print an echo
    // of 80000 brackets. A missing reply becomes an empty text and fails as well.
    EXPECT_TRUE(first == refused(1)) << first.substr(0, 200);
    ASSERT_TRUE(c->send(invoke(2, 128)));
    EXPECT_EQ(c->read(), refused(2));
    ASSERT_TRUE(c->send(invoke(3, 127)));
    EXPECT_EQ(c->read(), R"({"t":"reply","id":3,"ok":true,"value":)" + nested_arrays(127) + "}");
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":4,"cmd":"echo","args":{}})"));
    EXPECT_EQ(c->read(), R"({"t":"reply","id":4,"ok":true,"value":{}})");
}

// A value the parser cannot hold or read (a number beyond a double, an escape or bytes that
// are not text), anywhere in a message after the hello: an invoke whose id shows is answered
// as any unreadable message is, one whose id is the value is ignored, and the connection goes
// on. None of it is a fault.
TEST_F(BridgeTest, HostileValuesAfterTheHelloAreAnsweredAsUnreadableMessages) {
    // The log may already hold entries, so the test compares its text before and after instead of
    // expecting it to be empty.
    const std::string faults_before = fault_log_text();
    start(options());
    const auto refused = [](int id) {
        return R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":false,"error":"invalid message: not JSON"})";
    };
    int id = 0;
    for (const auto& hostile : hostile_values()) {
        SCOPED_TRACE(hostile.name);
        // A new connection for each value, since one of them ends its connection.
        auto c = client();
        ASSERT_TRUE(c);
        // The id goes up before every message that should be answered, so no id is used twice. For
        // the first value, 1 is refused and 2 is echoed, and a late or extra reply would show up
        // as a wrong id.
        ++id;
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"echo","args":{"v":[)" +
                            hostile.text + "]}}"));
        // Raw bytes that are not UTF-8 are no WebSocket text: the protocol itself ends such a
        // connection (close code 1007) before any JSON is read.
        if (hostile.name == "invalid UTF-8") {
            EXPECT_TRUE(c->closed_by_server());
            continue;
        }
        EXPECT_EQ(c->read(), refused(id));
        // Here the hostile value is the id itself, so there is nothing to address a reply to. The
        // silence is proved by the next read, which must bring the answer to the message sent
        // after this one.
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":)" + hostile.text + R"(,"cmd":"echo","args":{}})"));
        ++id;
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"echo","args":{"n":1}})"));
        EXPECT_EQ(c->read(), R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"value":{"n":1}})");
    }
    expect_serving();
    EXPECT_EQ(fault_log_text(), faults_before);
}

// The same values in the first message of a connection, before any hello: the connection is
// refused as for any first message that is not a hello, and nothing goes to the fault log,
// however often a local process tries.
TEST_F(BridgeTest, HostileValuesBeforeTheHelloAreRefusedWithoutAFault) {
    const std::string faults_before = fault_log_text();
    start(options());
    for (const auto& hostile : hostile_values()) {
        SCOPED_TRACE(hostile.name);
        // The value stands in the secret, then in another field of a hello whose secret is right,
        // then in an invoke. The second form shows that a correct secret does not rescue a message
        // that cannot be read.
        for (const std::string& first : {R"({"t":"hello","secret":)" + hostile.text + "}",
                                         R"({"t":"hello","secret":")" + address.secret + R"(","viewport":{"width":)" +
                                             hostile.text + R"(,"height":1}})",
                                         R"({"t":"invoke","id":1,"cmd":"echo","args":)" + hostile.text + "}"}) {
            WsClient ws;
            ASSERT_TRUE(ws.connect(server->port()));
            ASSERT_TRUE(ws.send(first));
            EXPECT_TRUE(ws.closed_by_server()) << first;
        }
        expect_serving();
    }
    EXPECT_EQ(fault_log_text(), faults_before);
}

TEST_F(BridgeTest, ConnectionsBeyondTheLimitAreClosedUntilOneEnds) {
    auto o = options();
    o.max_connections = 3;
    start(std::move(o));
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(client());
    for (auto& c : clients) ASSERT_TRUE(c);
    // All three pages have said hello: none of them may give way to the next connection.
    ASSERT_TRUE(eventually([&] { return server->live_connections() == 3 && server->ipc_clients() == 3; }));
    WsClient extra;
    // The connection is dropped before the upgrade completes, so connect itself reports the
    // failure.
    EXPECT_FALSE(extra.connect(server->port()));
    clients.pop_back();
    // Destroying a client closes its end at once, but the place is free only when the server has
    // noticed. Without this wait the next client could still be turned away.
    ASSERT_TRUE(eventually([&] { return server->live_connections() == 2; }));
    expect_serving();
}

// At the cap a new connection takes the place of the oldest one that has not presented a
// secret: the HTTP requests under way first, then the WebSocket clients before their hello.
// The pages stay; once they fill the cap a new connection is refused.
TEST_F(BridgeTest, ANewConnectionTakesThePlaceOfTheOldestWithoutASecret) {
    auto o = options();
    o.max_connections = 4;
    start(std::move(o));
    // It is never run: the sockets below use blocking calls. It has to be declared before them,
    // because they must not outlive it.
    boost::asio::io_context ioc;
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address_v4("127.0.0.1"), server->port());
    auto page = client();
    ASSERT_TRUE(page);
    WsClient no_hello;
    // This client connects before the two idle sockets and is therefore older than both. That it
    // is closed after them below shows that the kind of connection counts before its age.
    ASSERT_TRUE(no_hello.connect(server->port()));
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 2; ++i) {
        idle.emplace_back(ioc);
        idle.back().connect(at);
    }
    // All four have to be accepted before the next one arrives, or there would still be a free
    // place and nothing would be closed.
    ASSERT_TRUE(eventually([&] { return server->live_connections() == 4 && server->ipc_clients() == 1; }));
    // The total stays at 4 while the number of pages grows, so each newcomer has replaced one
    // connection and not added to them.
    const auto pages_now = [&](std::size_t n) {
        return eventually([&] { return server->live_connections() == 4 && server->ipc_clients() == n; });
    };

    auto second = client();
    ASSERT_TRUE(second);
    EXPECT_TRUE(closed_by_server_within(idle[0]));
    // One new connection closes one old one: the younger idle socket keeps its place.
    EXPECT_EQ(socket_state(idle[1]), SocketState::Open);
    // The second page's hello has to be in before the third connects. Until then it too is a
    // connection without a secret.
    ASSERT_TRUE(pages_now(2));
    auto third = client();
    ASSERT_TRUE(third);
    EXPECT_TRUE(closed_by_server_within(idle[1]));
    ASSERT_TRUE(pages_now(3));  // and the client without a hello
    auto fourth = client();
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(no_hello.closed_by_server());
    ASSERT_TRUE(pages_now(4));
    WsClient over;
    EXPECT_FALSE(over.connect(server->port()));
    int id = 0;
    // The first page is asked as well, so none of the pages, old or new, was closed to make room.
    for (auto* c : {page.get(), second.get(), third.get(), fourth.get()}) {
        ASSERT_TRUE(c->send(R"({"t":"invoke","id":)" + std::to_string(++id) + R"(,"cmd":"echo","args":[]})"));
        EXPECT_EQ(c->read(), R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"value":[]})");
    }
    const auto lines = logs.lines();
    // Three connections were closed to make room, but the warning is logged once, so a flood
    // cannot fill the log with it. The 4 in the text is the cap set above.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "WARN dunmora_lib::bridge: 4 connections are open: for each new one the oldest without a secret is "
                         "closed"),
              1);
}

// Twice as many connections without a secret as the cap, each opened again shortly after the
// server closes it, keep no page out: a page connects, and the one connected before goes on
// being served. (Before, they held every place, and the page was refused.)
TEST_F(BridgeTest, APageConnectsWhileConnectionsWithoutASecretFloodTheCap) {
    start(options());
    auto before = client();
    ASSERT_TRUE(before);
    // The request has no blank line to end its headers, so it stays incomplete and its connection
    // stays open until the server closes it.
    ConnectionFlood flood(server->port(), 64, "GET / HTTP/1.1\r\n", 10ms);
    // The flood has 64 connections at a time, so 101 closes mean that at least 37 of them hit a
    // connection that had been opened again. By then the cap is under lasting pressure and not
    // just a first rush.
    ASSERT_TRUE(eventually([&] { return flood.closed_by_server() > 100; }, 20s))
        << flood.connected() << " connected, " << flood.closed_by_server() << " closed";
    for (int i = 1; i <= 10; ++i) {
        auto page = client();
        ASSERT_TRUE(page) << i;
        ASSERT_TRUE(page->send(R"({"t":"invoke","id":)" + std::to_string(i) + R"(,"cmd":"echo","args":{}})"));
        EXPECT_EQ(page->read(), R"({"t":"reply","id":)" + std::to_string(i) + R"(,"ok":true,"value":{}})");
    }
    // The page that was there before the flood is asked last, after all the closing has had its
    // chance to hit it.
    ASSERT_TRUE(before->send(R"({"t":"invoke","id":1,"cmd":"echo","args":{}})"));
    EXPECT_EQ(before->read(), R"({"t":"reply","id":1,"ok":true,"value":{}})");
    EXPECT_GT(flood.closed_by_server(), 100u);
}

TEST_F(BridgeTest, AHundredClientsComingAndGoingLeaveNoThreadOrSocketBehind) {
    start(options());
    // One client comes and goes before the counts are taken, so anything the first connection
    // makes the process open once is already part of them.
    expect_serving();
    ASSERT_TRUE(eventually([&] { return server->live_connections() == 0; }));
    const auto fds = open_descriptors();
    const auto threads = live_threads();
    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<WsClient>> clients;
        for (int i = 0; i < 10; ++i) {
            auto c = client();
            ASSERT_TRUE(c);
            ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"echo","args":{}})"));
            ASSERT_EQ(c->read(), R"({"t":"reply","id":1,"ok":true,"value":{}})");
            clients.push_back(std::move(c));
        }
        EXPECT_EQ(server->ipc_clients(), 10u);
        server->broadcast_event("tick", "{}");
        for (auto& c : clients) EXPECT_EQ(c->read(), R"({"t":"event","event":"tick","payload":{}})");
    }
    EXPECT_TRUE(eventually([&] { return server->live_connections() == 0; }));
    EXPECT_EQ(server->ipc_clients(), 0u);
    EXPECT_TRUE(eventually([&] { return open_descriptors() == fds; })) << open_descriptors() << " vs " << fds;
    // Checked without waiting: connections are not expected to have threads of their own, so there
    // should be none left to end.
    EXPECT_EQ(live_threads(), threads);
}

TEST_F(BridgeTest, StoppingTheServerEndsItsThreadAndClosesItsSockets) {
    // Taken before the server starts, so its thread and its listening socket are not included. The
    // UI loop belongs to the fixture and is already running.
    const auto fds = open_descriptors();
    const auto threads = live_threads();
    start(options());
    EXPECT_EQ(live_threads(), threads + 1);  // the server's one thread
    auto c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"later","args":{}})"));
    server.reset();
    EXPECT_TRUE(c->closed_by_server());
    // The client's socket belongs to this same process, so it has to go before the descriptors are
    // compared.
    c.reset();
    // The reply still on its way finds the server gone and goes nowhere.
    EXPECT_TRUE(eventually([&] { return live_threads() == threads; }));
    EXPECT_TRUE(eventually([&] { return open_descriptors() == fds; })) << open_descriptors() << " vs " << fds;
}

// The program may end right after a reply (an installed update ends it): what is queued for a
// client by then still reaches it before the connection closes.
TEST_F(BridgeTest, StoppingTheServerFirstDeliversWhatIsQueuedForEachClient) {
    start(options());
    auto c = client();
    ASSERT_TRUE(c);
    // Stops the server from inside the handler, on the UI thread, directly after ten messages and
    // the reply were queued. This leaves no pause in which they could have gone out by themselves.
    after_burst = [this] { server.reset(); };
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"burst","args":{"onEvent":"__CHANNEL__:7"}})"));
    // Once the flag is set, the server has been destroyed. Everything read below was therefore
    // handed to the socket before the server went away.
    ASSERT_TRUE(eventually([&] { return burst_done.load(); }));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c->read(), R"({"t":"channel","id":7,"message":)" + std::to_string(i) + "}") << i;
    // The reply was queued last and must arrive last, after messages 0 to 9.
    EXPECT_EQ(c->read(), R"({"t":"reply","id":1,"ok":true,"value":"done"})");
    EXPECT_TRUE(c->closed_by_server());
}

TEST_F(BridgeTest, AClientThatDoesNotReadIsDroppedWhileTheOthersGoOn) {
    auto o = options();
    o.max_queued_bytes = 1024 * 1024;
    start(std::move(o));
    WsClient sleeper;
    ConnectOptions small;
    // A small receive buffer makes the connection to this client fill up early, so that data
    // begins to pile up in the server's queue.
    small.receive_buffer = 4096;
    ASSERT_TRUE(sleeper.connect(server->port(), small));
    ASSERT_TRUE(sleeper.send(R"({"t":"hello","secret":")" + address.secret + "\"}"));
    auto reader = client();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(eventually([&] { return server->ipc_clients() == 2; }));

    // A batch of eight such events is 256 KiB, so about four batches reach the 1 MiB limit once
    // the sleeper's socket takes no more.
    const std::string payload = "\"" + std::string(32 * 1024, 'p') + "\"";
    const std::string expected = R"({"t":"event","event":"bulk","payload":)" + payload + "}";
    bool dropped = false;
    // How much the system buffers before that varies, so the loop runs until the client is
    // dropped. The bound of 2000 batches, about 500 MiB, keeps it finite.
    for (int batch = 0; batch < 2000 && !dropped; ++batch) {
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < 8; ++i) server->broadcast_event("bulk", payload);
        // Queuing returns at once, however full the sleeper's socket is.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        // The reader empties its queue before the next batch, so it holds about 256 KiB at most
        // and stays well below the limit that the sleeper exceeds.
        for (int i = 0; i < 8; ++i) ASSERT_EQ(reader->read(), expected);
        dropped = server->ipc_clients() == 1;
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(eventually([&] { return server->live_connections() == 1; }));
    server->broadcast_event("after", "1");
    EXPECT_EQ(reader->read(), R"({"t":"event","event":"after","payload":1})");
}

// get_state answered from the real engine's snapshot, and the engine's events on the socket.
TEST_F(BridgeTest, TheEngineStateAndItsEventsTravelTheBridge) {
    // Passes the engine's events on to the server. The engine needs its app before there is a
    // server, so the pointer starts out null and has to be set before the first event is emitted.
    class BridgeApp final : public desktop::AppHandle {
    public:
        bridge::Server* server = nullptr;
        util::Status emit(std::string_view event, std::string payload_json) override {
            return server->emit(event, std::move(payload_json));
        }
        std::shared_ptr<desktop::AppWindow> get_window(std::string_view) override { return nullptr; }
        void request_exit(int) override {}
    };
    TempDir dir;
    auto app = std::make_shared<BridgeApp>();
    core::engine::EngineEnv env;
    env.app = app;
    env.stores = std::make_shared<desktop::StoreService>(dir.path());
    env.analytics = std::make_shared<FakeAnalytics>();
    core::engine::PlatformStarters starters;
    starters.enumerate_displays = [] { return std::vector<platform::DisplayInfo>{display("D1", 0, 0, 1920, 1080, true)}; };
    auto spawned = core::engine::spawn_engine(env, config::default_config(), starters);
    ASSERT_TRUE(spawned) << spawned.error();
    // Held in an optional so that the test can end the engine at a chosen point, before the scope
    // closes.
    std::optional<core::engine::EngineHandle> engine(std::move(*spawned));
    // Replaces the moved-from handle left in the result, so that engine is the one handle that
    // remains.
    spawned = util::fail("moved");

    auto o = options();
    // Replaces the fixture's handler altogether. It uses the local engine by reference whenever a
    // call comes in, so the server has to stop before the engine is destroyed.
    o.dispatch = [&](ipc::Invocation& call) {
        if (call.command != "get_state") return false;
        auto state = json::parse(core::engine::snapshot_to_json(engine->engine_state()));
        call.reply(std::move(state));
        return true;
    };
    start(std::move(o));
    app->server = server.get();

    auto c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":1,"cmd":"get_state","args":{}})"));
    auto reply = c->read();
    ASSERT_TRUE(reply);
    auto parsed = json::parse(*reply);
    ASSERT_TRUE(parsed) << *reply;
    EXPECT_EQ((*parsed)["ok"], true);
    // Compared as parsed values, so the order of keys or the spacing of the text makes no
    // difference.
    EXPECT_EQ((*parsed)["value"], *json::parse(core::engine::snapshot_to_json(engine->engine_state())));
    // Remembered from the reply, so the checks after the toggle hold whichever state the engine
    // starts in.
    const bool was_enabled = (*parsed)["value"]["enabled"].get<bool>();

    ASSERT_TRUE(engine->send_command(core::engine::cmd::Toggle{}));
    std::optional<std::string> event;
    // The engine may send other events first, so these are skipped. A read that brings nothing
    // ends the loop with an empty event, which the next assertion reports.
    while ((event = c->read()) && event->find("engine-state-changed") == std::string::npos) {
    }
    ASSERT_TRUE(event);
    auto changed = json::parse(*event);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["t"], "event");
    EXPECT_EQ((*changed)["payload"]["enabled"], !was_enabled);

    ASSERT_TRUE(c->send(R"({"t":"invoke","id":2,"cmd":"get_state","args":{}})"));
    // Events and replies share the socket, so events may come before the answer and are passed
    // over here.
    while ((reply = c->read()) && !reply->starts_with(R"({"t":"reply")")) {
    }
    ASSERT_TRUE(reply);
    // The state asked for after the event must agree with it: the snapshot has changed too, not
    // just the message about it.
    EXPECT_EQ((*json::parse(*reply))["value"]["enabled"], !was_enabled);
    EXPECT_NE(reply->find(R"({"t":"reply","id":2,"ok":true,"value":{)"), std::string::npos);

    server.reset();  // no more events into a server that is gone
    engine.reset();
}

}  // namespace
}  // namespace dunmora::testing
