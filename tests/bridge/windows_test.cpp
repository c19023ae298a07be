// The bridge's windows: each with its own secret, label and message limit; plugin commands
// behind the permission gate; channels back to the caller; the style nonce and script hashes
// of the content-security policy.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/bridge_client.hpp"
#include "bridge/protocol.hpp"
#include "bridge/server.hpp"
#include "bridge/ui_loop.hpp"
#include "desktop/plugin_router.hpp"
#include "json/parse.hpp"

namespace dunmora::testing {
namespace {

using namespace std::chrono_literals;

// Answers with the calling window's label; "stream" sends two channel messages first.
class WhoPlugin final : public desktop::Plugin {
public:
    std::string_view name() const override { return "window"; }
    bool invoke(std::string_view command, ipc::Invocation& call) override {
        if (command == "show" || command == "close") {
            call.reply(json::Value(call.window));
            return true;
        }
        return false;
    }
};

class StreamPlugin final : public desktop::Plugin {
public:
    std::string_view name() const override { return "updater"; }
    bool invoke(std::string_view command, ipc::Invocation& call) override {
        if (command != "download") return false;
        const auto& args = std::get<json::Value>(call.args);
        const std::string ref = args.value("onEvent", std::string());
        sent_to_bad_ref = call.send_channel("__CHANNEL__:x", "1");
        call.send_channel(ref, R"({"event":"Progress","data":{"chunkLength":10}})");
        call.send_channel(ref, R"({"event":"Finished"})");
        call.reply(json::Value());
        return true;
    }
    std::atomic<bool> sent_to_bad_ref{true};
};

class BridgeWindowsTest : public ::testing::Test {
protected:
    void start(std::span<const bridge::EmbeddedFile> files = {}) {
        bridge::ServerOptions o;
        o.post_to_ui = [this](std::function<void()> task) { ui.post(std::move(task)); };
        o.dispatch = [](ipc::Invocation& call) {
            if (call.command != "who") return false;
            call.reply(json::Value(call.window));
            return true;
        };
        auto router = std::make_shared<desktop::PluginRouter>();
        router->add(std::make_shared<WhoPlugin>());
        router->add(stream);
        o.plugins = router;
        o.windows = {{"main", {}, 4096}, {"feedback-window", {}, 64 * 1024}};
        o.on_viewport = [this](const std::string& label, bridge::PageViewport viewport) {
            std::lock_guard lock(viewports_mutex);
            viewports.push_back(label + " " + std::to_string(viewport.width) + " " + std::to_string(viewport.height) +
                                (std::this_thread::get_id() == ui.id() ? "" : " (not on the UI thread)"));
        };
        o.files = files;
        auto started = bridge::Server::start(std::move(o));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        main = *parse_page_address(server->page_url("main"));
        const std::string feedback_url = server->page_url("feedback-window", "/feedback.html");
        ASSERT_EQ(feedback_url.rfind("http://127.0.0.1:" + std::to_string(server->port()) + "/feedback.html#secret=", 0), 0u)
            << feedback_url;
        feedback.secret = feedback_url.substr(feedback_url.find("#secret=") + 8);
    }

    std::vector<std::string> reported() {
        std::lock_guard lock(viewports_mutex);
        return viewports;
    }

    UiLoop ui;
    std::mutex viewports_mutex;
    std::vector<std::string> viewports;  // "LABEL W H" per report, in order
    std::shared_ptr<StreamPlugin> stream = std::make_shared<StreamPlugin>();
    std::unique_ptr<bridge::Server> server;
    PageAddress main, feedback;
};

TEST_F(BridgeWindowsTest, EachWindowHasItsOwnSecretAndTheBridgeKnowsWhoIsCalling) {
    start();
    ASSERT_EQ(main.secret.size(), 32u);
    ASSERT_EQ(feedback.secret.size(), 32u);
    EXPECT_NE(main.secret, feedback.secret);
    EXPECT_EQ(server->page_url(), server->page_url("main"));
    EXPECT_EQ(server->page_url("nobody"), "");

    auto m = page_client(server->port(), main.secret);
    auto f = page_client(server->port(), feedback.secret);
    ASSERT_TRUE(m && f);
    EXPECT_EQ(invoke_text(*m, 1, "who"), R"({"t":"reply","id":1,"ok":true,"value":"main"})");
    EXPECT_EQ(invoke_text(*f, 2, "plugin:window|close"), R"({"t":"reply","id":2,"ok":true,"value":"feedback-window"})");
    // The program's own commands are window "main"'s alone.
    EXPECT_EQ(invoke_text(*f, 9, "who"), R"({"t":"reply","id":9,"ok":false,"error":"Command who not allowed by ACL"})");
    EXPECT_TRUE(eventually([&] { return server->ipc_clients("main") == 1 && server->ipc_clients("feedback-window") == 1; }));

    // The gate decides by the window the secret belongs to.
    EXPECT_EQ(invoke_text(*m, 3, "plugin:window|show"), R"({"t":"reply","id":3,"ok":true,"value":"main"})");
    EXPECT_EQ(invoke_text(*f, 4, "plugin:window|show"),
              R"({"t":"reply","id":4,"ok":false,"error":"Command plugin:window|show not allowed by ACL"})");
    EXPECT_EQ(invoke_text(*f, 5, "plugin:window|close"), R"({"t":"reply","id":5,"ok":true,"value":"feedback-window"})");
    EXPECT_EQ(invoke_text(*m, 6, "plugin:window|close"),
              R"({"t":"reply","id":6,"ok":false,"error":"Command plugin:window|close not allowed by ACL"})");
    // A command of no plugin here that the gate grants is refused plainly, never a success.
    EXPECT_EQ(invoke_text(*m, 7, "plugin:menu|new"),
              R"({"t":"reply","id":7,"ok":false,"error":"Command plugin:menu|new is not supported"})");
    // The plugin commands never reach the own-command handler, whatever it would answer.
    EXPECT_EQ(invoke_text(*m, 8, "plugin:global-shortcut|register"),
              R"({"t":"reply","id":8,"ok":false,"error":"Command plugin:global-shortcut|register not allowed by ACL"})");
}

TEST_F(BridgeWindowsTest, AClientCannotChangeItsWindowLater) {
    start();
    auto f = page_client(server->port(), feedback.secret);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->send(R"({"t":"hello","secret":")" + main.secret + "\"}"));
    EXPECT_TRUE(f->closed_by_server());
    auto m = page_client(server->port(), main.secret);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->send(R"({"t":"hello","secret":")" + main.secret + "\"}"));  // its own again: fine
    EXPECT_EQ(invoke_text(*m, 1, "who"), R"({"t":"reply","id":1,"ok":true,"value":"main"})");
}

// The page's viewport in its hello goes to the window whose secret the hello presented, once
// per connection; a hello without one, or one that presents no window's secret, reports none.
// Each step's invoke is answered on the UI thread after a report of its hello would have run.
TEST_F(BridgeWindowsTest, TheViewportOfAHelloReachesTheWindowOfItsSecret) {
    start();
    auto hello = [](const std::string& secret, const std::string& viewport) {
        return R"({"t":"hello","secret":")" + secret + "\"" + (viewport.empty() ? "" : R"(,"viewport":)" + viewport) + "}";
    };
    // Without a viewport: nothing.
    WsClient plain;
    ASSERT_TRUE(plain.connect(server->port()));
    ASSERT_TRUE(plain.send(hello(main.secret, "")));
    EXPECT_EQ(invoke_text(plain, 1, "who"), R"({"t":"reply","id":1,"ok":true,"value":"main"})");
    EXPECT_EQ(reported(), std::vector<std::string>{});

    WsClient m, f;
    ASSERT_TRUE(m.connect(server->port()) && f.connect(server->port()));
    ASSERT_TRUE(m.send(hello(main.secret, R"({"width":780,"height":589})")));
    EXPECT_EQ(invoke_text(m, 2, "who"), R"({"t":"reply","id":2,"ok":true,"value":"main"})");
    ASSERT_TRUE(f.send(hello(feedback.secret, R"({"width":520,"height":609})")));
    EXPECT_EQ(invoke_text(f, 3, "plugin:window|close"), R"({"t":"reply","id":3,"ok":true,"value":"feedback-window"})");
    EXPECT_EQ(reported(), (std::vector<std::string>{"main 780 589", "feedback-window 520 609"}));

    // A second hello of the same connection: its viewport is not taken.
    ASSERT_TRUE(m.send(hello(main.secret, R"({"width":400,"height":300})")));
    EXPECT_EQ(invoke_text(m, 4, "who"), R"({"t":"reply","id":4,"ok":true,"value":"main"})");
    // A wrong secret, or the other window's on a connection of one: refused, nothing reported.
    WsClient wrong;
    ASSERT_TRUE(wrong.connect(server->port()));
    ASSERT_TRUE(wrong.send(hello(std::string(32, 'a'), R"({"width":1,"height":1})")));
    EXPECT_TRUE(wrong.closed_by_server());
    ASSERT_TRUE(f.send(hello(main.secret, R"({"width":2,"height":2})")));
    EXPECT_TRUE(f.closed_by_server());
    // The secret as the subprotocol: the page's hello still reports its viewport.
    WsClient sub;
    ConnectOptions o;
    o.subprotocol = feedback.secret;
    ASSERT_TRUE(sub.connect(server->port(), o));
    ASSERT_TRUE(sub.send(hello(feedback.secret, R"({"width":1170,"height":884})")));
    EXPECT_EQ(invoke_text(sub, 5, "plugin:window|close"), R"({"t":"reply","id":5,"ok":true,"value":"feedback-window"})");
    EXPECT_EQ(reported(), (std::vector<std::string>{"main 780 589", "feedback-window 520 609", "feedback-window 1170 884"}));
}

TEST_F(BridgeWindowsTest, TheSubprotocolSecretNamesTheWindowToo) {
    start();
    WsClient c;
    ConnectOptions o;
    o.subprotocol = feedback.secret;
    ASSERT_TRUE(c.connect(server->port(), o));
    EXPECT_EQ(invoke_text(c, 1, "plugin:window|close"), R"({"t":"reply","id":1,"ok":true,"value":"feedback-window"})");
}

// An invoke of `size` bytes in all: `head`, then a padding text and the end of the object.
std::string padded_message(std::size_t size, const std::string& head = R"({"t":"invoke","id":1,"cmd":"who","args":{"pad":")") {
    return head + std::string(size - head.size() - 3, 'x') + "\"}}";
}

// The command that answers with the caller's window: "who" is the program's own and window
// "main"'s alone, the feedback window may run the plugin command.
std::string who_command(const std::string& window) { return window == "main" ? "who" : "plugin:window|close"; }
std::string invoke_head(int id, const std::string& window) {
    return R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + who_command(window) + R"(","args":{"pad":")";
}

TEST_F(BridgeWindowsTest, TheMessageLimitIsTheWindowsOwn) {
    start();
    const auto message = [](std::size_t size) { return padded_message(size); };
    // 8 KiB: over main's 4 KiB, within the feedback window's 64 KiB.
    auto f = page_client(server->port(), feedback.secret);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->send(padded_message(8192, invoke_head(1, "feedback-window"))));
    EXPECT_EQ(f->read(), R"({"t":"reply","id":1,"ok":true,"value":"feedback-window"})");
    auto m = page_client(server->port(), main.secret);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->send(message(4000)));
    EXPECT_EQ(m->read(), R"({"t":"reply","id":1,"ok":true,"value":"main"})");
    ASSERT_TRUE(m->send(message(8192)));
    EXPECT_EQ(m->read(),
              R"x({"t":"reply","id":1,"ok":false,"error":"message of 8192 bytes is larger than the limit of window main (4096 bytes)"})x");
    // Before a secret, only a small hello gets through.
    WsClient anonymous;
    ASSERT_TRUE(anonymous.connect(server->port()));
    ASSERT_TRUE(anonymous.send(std::string(bridge::kHelloMessageBytes + 1, ' ')));
    EXPECT_TRUE(anonymous.closed_by_server());
}

// Over the limit, an invoke whose id its first bytes show gets an error reply and the
// connection serves the next call; the message's bytes past the limit are dropped unread.
TEST_F(BridgeWindowsTest, AMessageOverTheLimitIsAnsweredWithAnErrorAndTheConnectionGoesOn) {
    start();
    const std::size_t main_limit = 4096, feedback_limit = 64 * 1024;
    const std::string invoke7 = R"({"t":"invoke","id":7,"cmd":"who","args":{"pad":")";
    struct Case {
        const char* what;
        std::string window;  // the secret's window
        std::string message;
        std::string reply;
    };
    const auto too_large = [](const char* id, std::size_t size, const char* window, std::size_t limit) {
        return std::string(R"({"t":"reply","id":)") + id + R"(,"ok":false,"error":"message of )" + std::to_string(size) +
               " bytes is larger than the limit of window " + window + " (" + std::to_string(limit) + R"x( bytes)"})x";
    };
    const std::string main_ok = R"({"t":"reply","id":7,"ok":true,"value":"main"})";
    const Case cases[] = {
        {"one byte under the limit", "main", padded_message(main_limit - 1, invoke7), main_ok},
        {"at the limit", "main", padded_message(main_limit, invoke7), main_ok},
        {"one byte over", "main", padded_message(main_limit + 1, invoke7), too_large("7", main_limit + 1, "main", main_limit)},
        {"three times the limit", "main", padded_message(3 * main_limit, invoke7),
         too_large("7", 3 * main_limit, "main", main_limit)},
        {"at the most that is read", "main", padded_message(bridge::kOversizedMessageFactor * main_limit, invoke7),
         too_large("7", bridge::kOversizedMessageFactor * main_limit, "main", main_limit)},
        {"the id after other keys and blanks", "main",
         padded_message(main_limit + 100, R"( { "cmd" : "who", "x":[{"}":"]"},2], "t":"invoke" , "id" : -12345678901 ,"args":{"pad":")"),
         too_large("-12345678901", main_limit + 100, "main", main_limit)},
        // Its comma is the last byte kept of the message.
        {"the id at the end of the kept bytes", "main",
         padded_message(main_limit + 1,
                        R"({"t":"invoke","cmd":"who","before":")" + std::string(bridge::kOversizedPrefixBytes - 45, 'b') +
                            R"(","id":7,"args":{"pad":")"),
         too_large("7", main_limit + 1, "main", main_limit)},
        {"within the feedback window's limit", "feedback-window",
         padded_message(feedback_limit, invoke_head(7, "feedback-window")),
         R"({"t":"reply","id":7,"ok":true,"value":"feedback-window"})"},
        {"over the feedback window's limit", "feedback-window",
         padded_message(feedback_limit + 1, invoke_head(7, "feedback-window")),
         too_large("7", feedback_limit + 1, "feedback-window", feedback_limit)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = page_client(server->port(), c.window == "main" ? main.secret : feedback.secret);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(c.message));
        EXPECT_EQ(client->read(), c.reply);
        EXPECT_EQ(invoke_text(*client, 8, who_command(c.window)), R"({"t":"reply","id":8,"ok":true,"value":")" + c.window + "\"}");
    }
}

// Over the limit without an id in its first bytes, or over the most that is read at all, a
// message ends the connection with 1009 (too big).
TEST_F(BridgeWindowsTest, AMessageOverTheLimitWithoutAnIdEndsTheConnectionAsTooBig) {
    start();
    const std::size_t limit = 4096, size = 2 * limit;
    struct Case {
        const char* what;
        std::string message;
        bool binary = false;
    };
    const Case cases[] = {
        {"no id", padded_message(size, R"({"t":"invoke","cmd":"who","args":{"pad":")")},
        {"the id after the arguments", padded_message(size, R"({"t":"invoke","cmd":"who","args":{"pad":")") + R"(,"id":1})"},
        // Only the first bytes are kept: an id within the limit but after them is not found
        // (here its comma is the byte after them; one less, and it is answered, above).
        {"the id past the kept bytes", padded_message(size, R"({"t":"invoke","cmd":"who","before":")" +
                                                                std::string(bridge::kOversizedPrefixBytes - 44, 'b') +
                                                                R"(","id":1,"args":{"pad":")")},
        {"a text id", padded_message(size, R"({"t":"invoke","id":"1","cmd":"who","args":{"pad":")")},
        {"a fractional id", padded_message(size, R"({"t":"invoke","id":1.5,"cmd":"who","args":{"pad":")")},
        {"a hello", padded_message(size, R"({"t":"hello","id":1,"secret":")")},
        {"not JSON", std::string(size, 'x')},
        {"not an object", padded_message(size, R"([{"t":"invoke","id":1,"cmd":"who","args":{"pad":")")},
        {"a binary invoke", padded_message(size, R"({"t":"invoke","id":1,"cmd":"who","args":{"pad":")"), true},
        {"over the most that is read", padded_message(bridge::kOversizedMessageFactor * limit + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = page_client(server->port(), main.secret);
        ASSERT_TRUE(client);
        client->send(c.message, c.binary);
        EXPECT_TRUE(client->closed_by_server());
        EXPECT_EQ(client->close_code(), 1009);  // the message was too big
        EXPECT_TRUE(eventually([&] { return server->ipc_clients("main") == 0; }));
    }
    auto after = page_client(server->port(), main.secret);
    ASSERT_TRUE(after);
    EXPECT_EQ(invoke_text(*after, 1, "who"), R"({"t":"reply","id":1,"ok":true,"value":"main"})");
}

TEST_F(BridgeWindowsTest, ChannelMessagesGoToTheCallerOnlyBeforeItsReply) {
    start();
    auto m = page_client(server->port(), main.secret);
    auto other = page_client(server->port(), main.secret);
    ASSERT_TRUE(m && other);
    ASSERT_TRUE(m->send(R"({"t":"invoke","id":9,"cmd":"plugin:updater|download","args":{"onEvent":"__CHANNEL__:42"}})"));
    EXPECT_EQ(m->read(), R"({"t":"channel","id":42,"message":{"event":"Progress","data":{"chunkLength":10}}})");
    EXPECT_EQ(m->read(), R"({"t":"channel","id":42,"message":{"event":"Finished"}})");
    EXPECT_EQ(m->read(), R"({"t":"reply","id":9,"ok":true,"value":null})");
    EXPECT_FALSE(stream->sent_to_bad_ref);
    // The other page got none of it.
    EXPECT_EQ(invoke_text(*other, 1, "who"), R"({"t":"reply","id":1,"ok":true,"value":"main"})");
}

TEST(ChannelRefs, OnlyTheChannelFormNamesAChannel) {
    EXPECT_EQ(bridge::parse_channel_ref("__CHANNEL__:0"), 0u);
    EXPECT_EQ(bridge::parse_channel_ref("__CHANNEL__:123"), 123u);
    for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:1x", "__channel__:1", "__CHANNEL__: 1",
                            "x__CHANNEL__:1", "__CHANNEL__:99999999999999999", "__CHANNEL__:9007199254740992"})
        EXPECT_FALSE(bridge::parse_channel_ref(bad)) << bad;
    EXPECT_EQ(bridge::channel_text(7, "[1]"), R"({"t":"channel","id":7,"message":[1]})");
}

TEST_F(BridgeWindowsTest, PagesCarryTheNonceWhichThePolicyAllowsForStylesAndTheHashListIsNotServed) {
    static const bridge::EmbeddedFile kFiles[] = {
        {"/index.html",
         R"(<meta name="dunmora-csp-nonce" content="__DUNMORA_CSP_NONCE__"><style nonce="__DUNMORA_CSP_NONCE__"></style>)"},
        {"/feedback.html", "<p>__DUNMORA_CSP_NONCE__</p>"},
        {"/assets/app.js", "const s = '__DUNMORA_CSP_NONCE__';"},
        {"/csp-hashes.txt", "'sha256-AbC+/12='\n'sha384-xyz='\r\nnot a hash\n'unsafe-inline'\n'sha256-bad space'\n"},
    };
    start(kFiles);
    const std::string nonce = server->style_nonce();
    ASSERT_EQ(nonce.size(), 24u);  // base64 of 16 bytes
    EXPECT_EQ(nonce.find("__"), std::string::npos);
    auto page = http_request(server->port(), bhttp::verb::get, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, R"(<meta name="dunmora-csp-nonce" content=")" + nonce + R"("><style nonce=")" + nonce + R"("></style>)");
    EXPECT_EQ(page->csp,
              "default-src 'none'; script-src 'self' 'sha256-AbC+/12=' 'sha384-xyz='; style-src 'self' 'nonce-" + nonce +
                  "'; img-src 'self' data:; font-src 'self'; connect-src ws://127.0.0.1:" + std::to_string(server->port()) +
                  "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(page->csp.find("unsafe"), std::string::npos);
    auto other = http_request(server->port(), bhttp::verb::get, "/feedback.html");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "<p>" + nonce + "</p>");
    // Only pages are rewritten.
    auto script = http_request(server->port(), bhttp::verb::get, "/assets/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "const s = '__DUNMORA_CSP_NONCE__';");
    auto hashes = http_request(server->port(), bhttp::verb::get, "/csp-hashes.txt");
    ASSERT_TRUE(hashes);
    EXPECT_EQ(hashes->status, 404u);
}

TEST(StyleNonce, EveryLaunchHasANewOne) {
    auto a = bridge::new_style_nonce(), b = bridge::new_style_nonce();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace dunmora::testing
