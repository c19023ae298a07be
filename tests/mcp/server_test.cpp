// The endpoint on real sockets: the access check, bounds, the lifecycle with its log lines,
// and the two control commands.
#include <gtest/gtest.h>

#include <regex>

#include "json/parse.hpp"
#include "mcp/commands.hpp"
#include "mcp/server.hpp"
#include "mcp_fixture.hpp"
#include "support/connection_flood.hpp"
#include "support/hostile_json.hpp"
#include "support/log_capture.hpp"

namespace dunmora::testing {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using http::verb;

// Runs the server inside the test process and talks to it over loopback. Tests start it through
// RunningServer on a port the system picks, or through reconcile_server or a token rotation on a
// configured port. Requests go out through http_request, one connection each, or through
// request_on, which keeps the connection. The bind and the end of a server happen apart from the
// calling thread, so tests wait on the handle's progress before they look at ports or log lines,
// and a LogCapture is made before the server whose lines it should hold.
constexpr const char* kServerToken = "4c0a9a52-3c4e-4d0b-9a43-f3b6a1a6e0c1";

// Binds port 0 so that the system picks a number, and reads it back. The acceptor closes on
// return, which leaves the number for the server to bind. Tests use this where the port has to be
// known beforehand, for the configuration and the expected log lines.
std::uint16_t free_port() {
    net::io_context ioc;
    net::ip::tcp::acceptor a(ioc, net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Keeps the lines of the MCP log target alone, each ended by a newline, so that whole-text
// comparisons are not upset by what other parts of the engine log.
std::string mcp_lines(const LogCapture& log) {
    std::string out;
    for (const auto& line : log.lines())
        if (line.find("dunmora_lib::infra::mcp") != std::string::npos) out += line + "\n";
    return out;
}

// Pastes `method` and `params` in without escaping: `params` has to be JSON text already, and the
// hostile-value test relies on its text reaching the server as it is. The default id of 2 is the
// one in the expected replies.
std::string rpc(const std::string& method, const std::string& params = "{}", int id = 2) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

TEST(McpServer, AccessTableOverHttp) {
    // The token is given twice: the engine publishes the first, which the access check reads, and
    // the second is the one start_server requires not to be blank.
    RunningServer server(running_engine(mcp_config(kServerToken)), kServerToken);
    const std::string t = kServerToken;
    // The rows also fix the order of the checks. Without a token, "/" and OPTIONS give 401; with
    // it, an unknown path gives 404 and OPTIONS on /mcp gives 405. So a caller without the token
    // learns nothing about paths or methods.
    const struct {
        const char* name;
        verb method;
        std::string target;
        std::optional<std::string> authorization;
        int status;
    } cases[] = {
        {"no header", verb::post, "/mcp", std::nullopt, 401},
        {"empty header", verb::post, "/mcp", "", 401},
        {"lower-case scheme", verb::post, "/mcp", "bearer " + t, 401},
        {"two blanks", verb::post, "/mcp", "Bearer  " + t, 401},
        {"prefix", verb::post, "/mcp", "Bearer " + t.substr(0, 8), 401},
        {"extra characters", verb::post, "/mcp", "Bearer " + t + "0", 401},
        {"non-ASCII", verb::post, "/mcp", "Bearer " + t + "\xc3\xa9", 401},
        {"OPTIONS preflight", verb::options, "/mcp", std::nullopt, 401},
        {"GET elsewhere without token", verb::get, "/", std::nullopt, 401},
        {"valid token elsewhere", verb::get, "/other", "Bearer " + t, 404},
        {"valid token, OPTIONS on /mcp", verb::options, "/mcp", "Bearer " + t, 405},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
        const auto reply = http_request(server.port, c.method, c.target, headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // The refusal is the bare word: no content type, and no header naming the scheme the
        // server wants.
        if (c.status == 401) {
            EXPECT_EQ(reply.body, "unauthorized") << c.name;
            EXPECT_FALSE(reply.has("content-type")) << c.name;
            EXPECT_FALSE(reply.has("www-authenticate")) << c.name;
        }
        if (c.status == 404) {
            EXPECT_EQ(reply.body, "") << c.name;
        }
    }
    // A control byte cannot pass Beast's header parser in a request line, so it is sent raw.
    // The server's parser refuses the header as malformed: the connection ends without a
    // reply, before any access check (the check's own refusal is in the access table).
    const std::string with_control = t.substr(0, 4) + "\x01" + t.substr(5);
    net::io_context ioc;
    net::ip::tcp::socket raw(ioc);
    raw.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server.port));
    // The header block is complete, down to its blank line, so the server has all it needs to
    // judge it and is not waiting for more.
    const std::string request = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                                "\r\nAuthorization: Bearer " + with_control + "\r\n\r\n";
    net::write(raw, net::buffer(request));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    boost::beast::error_code ec;
    http::read(raw, buffer, res, ec);
    // Beast reports end_of_stream when the connection ends before the first byte of a message; a
    // reply cut short would give partial_message instead.
    EXPECT_EQ(ec, http::error::end_of_stream) << ec.message();
    EXPECT_EQ(buffer.size(), 0u);
}

// The steps build on one another: the id from "initialize" goes with each later request, and
// DELETE ends the session that the last request then asks for.
TEST(McpServer, ASessionFromInitializeToDelete) {
    RunningServer server(running_engine(mcp_config(kServerToken)), kServerToken);
    const auto session = server.initialize(kServerToken);
    ASSERT_EQ(session.size(), 32u);
    auto note = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session),
                             R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // A notification has no id, so there is no result to send back: it is accepted with 202 rather
    // than answered with 200.
    EXPECT_EQ(note.status, 202);
    auto call = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session),
                             rpc("tools/call", R"({"name":"ping","arguments":{"text":"回声"}})"));
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(call.header("content-type"), "application/json");
    // The whole text is compared, which also fixes the order of the keys (id before jsonrpc,
    // though the request had them the other way round) and that UTF-8 text comes back unescaped.
    EXPECT_EQ(call.body, R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"回声","type":"text"}],"isError":false}})");
    auto settings = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session),
                                 rpc("tools/call", R"({"name":"get_settings"})"));
    // The tool's result is text that itself holds indented JSON, hence the blank after the colon
    // in the string looked for. The settings say that a token is set and leave out the token.
    const auto text = json::parse(settings.body).value().at("result").at("content").at(0).at("text").get<std::string>();
    EXPECT_NE(text.find("\"token_set\": true"), std::string::npos);
    EXPECT_EQ(text.find(kServerToken), std::string::npos);
    auto del = http_request(server.port, verb::delete_, "/mcp", {{"Authorization", std::string("Bearer ") + kServerToken}, {"Mcp-Session-Id", session}});
    EXPECT_EQ(del.status, 200);
    // The token is still good, so the request passes the access check and fails on the session:
    // 404, not 401.
    auto gone = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session), rpc("ping"));
    EXPECT_EQ(gone.status, 404);
}

// One request on a kept-alive connection; none when the connection ended without a reply.
std::optional<http::response<http::string_body>> request_on(boost::beast::tcp_stream& stream, const std::string& body,
                                                            const std::string& session, std::uint16_t port) {
    // The token is always kServerToken; an empty `session` leaves the session header out, as
    // "initialize" needs.
    http::request<http::string_body> req(verb::post, "/mcp", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : json_post_headers(kServerToken, session)) req.insert(name, value);
    req.body() = body;
    req.keep_alive(true);
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    stream.expires_after(10s);
    // With an error code a closed connection becomes an empty result instead of an exception. The
    // tests at the cap need that, since there a connection without a reply is an expected outcome.
    boost::beast::error_code ec;
    http::write(stream, req, ec);
    if (ec) return std::nullopt;
    // The buffer lives for this call only, so bytes read past the reply would be lost. That holds
    // as long as callers send one request at a time and wait for its reply.
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res;
}

bool still_open(net::ip::tcp::socket& socket) { return socket_state(socket) == SocketState::Open; }
// The close reaches this side some time after the server decides on it, so this check is given up
// to 10 s, whereas still_open takes the state as it is now.
bool closed_by_server(net::ip::tcp::socket& socket) { return closed_by_server_within(socket, 10s); }

// A server with one connection that has already presented the token and opened a session. The
// tests fill the remaining places up to mcp::kMaxConnections in different ways and watch who is
// closed, who is refused and who is still answered.
class McpCap : public ::testing::Test {
protected:
    McpCap() {
        // This runs after all members are initialized, so the server listens and `first` is
        // connected. `first` thus takes one place at the cap, which is why the loops in the tests
        // count from 1.
        initialized_ = request_on(first, kInitializeBody, "", server.port);
        if (initialized_ && initialized_->result_int() == 200) session = std::string(initialized_->at("Mcp-Session-Id"));
    }
    // A fatal assertion cannot stand in a constructor, so a failed "initialize" shows up here as
    // an empty session; the test body is then not run.
    void SetUp() override { ASSERT_FALSE(session.empty()); }

    // A ping with the token on the connection.
    bool pong(boost::beast::tcp_stream& stream) {
        // The session opened on `first` is used on whichever connection is passed in: a session is
        // not bound to the connection that created it.
        const auto reply = request_on(stream, rpc("ping"), session, server.port);
        return reply && reply->result_int() == 200 && reply->body() == R"({"id":2,"jsonrpc":"2.0","result":{}})";
    }
    // A new connection's ping: connected, and answered.
    bool pong_on_a_new_connection() {
        // The stream is destroyed on return, which closes the connection again, so repeated calls
        // do not pile up connections on this side.
        boost::beast::tcp_stream fresh(ioc);
        fresh.connect(at);
        return pong(fresh);
    }

    // The order of the members matters, as they are initialized from top to bottom: the log before
    // the server whose start it records, the server before `at`, which reads its port, and `ioc`
    // and `at` before `first`, which uses both. Destruction runs the other way, so the client
    // streams close before the server stops and the log goes last.
    LogCapture log;
    RunningServer server{running_engine(mcp_config(kServerToken)), kServerToken};
    const net::ip::tcp::endpoint at{net::ip::make_address_v4("127.0.0.1"), server.port};
    net::io_context ioc;
    // The first connection, kept alive, with a session and the token.
    boost::beast::tcp_stream first{[this]() -> boost::beast::tcp_stream {
        boost::beast::tcp_stream s(ioc);
        s.connect(at);
        return s;
    }()};
    std::string session;

private:
    std::optional<http::response<http::string_body>> initialized_;
};

// At the cap a new connection takes the place of the oldest one that has not presented the
// token; the connection with the token stays served.
TEST_F(McpCap, ANewConnectionTakesThePlaceOfTheOldestWithoutTheToken) {
    // With `first` these 127 sockets make 128 connections, exactly the cap. They send nothing, so
    // none of them has presented the token.
    std::vector<net::ip::tcp::socket> idle;
    for (std::size_t i = 1; i < mcp::kMaxConnections; ++i) {
        idle.emplace_back(ioc);
        idle.back().connect(at);
    }
    // Each admitted before the next comes: the order of acceptance is the order here.
    ASSERT_TRUE(pong(first));
    // Reaching the cap closes nobody; it takes one connection more.
    EXPECT_TRUE(still_open(idle[0]));
    boost::beast::tcp_stream second(ioc), third(ioc);
    second.connect(at);
    // The answer shows that `second` was let in, and its ping presented the token. From here on it
    // is no longer a candidate for closing, which is why `third` below pushes out idle[1] and not
    // `second`.
    EXPECT_TRUE(pong(second));
    EXPECT_TRUE(closed_by_server(idle[0]));
    // One new connection costs exactly one old one: all but idle[0] stay open.
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(still_open(idle[i])) << i;
    EXPECT_TRUE(pong(first));
    EXPECT_NE(mcp_lines(log).find("mcp: 128 connections are open; for each new one the oldest without the token is closed"),
              std::string::npos);
    // The next one closes the next oldest.
    third.connect(at);
    EXPECT_TRUE(pong(third));
    EXPECT_TRUE(closed_by_server(idle[1]));
    EXPECT_TRUE(still_open(idle[2]));
    EXPECT_TRUE(pong(second));
}

// A connection that has presented the token is never closed to make room: when they fill the
// cap, a new connection is refused, and let in once one of them goes.
TEST_F(McpCap, ConnectionsWithTheTokenAreNeverClosedToMakeRoom) {
    // Each connection pings before the next one is opened, so it has presented the token by the
    // time the cap is reached: `first` and these 127 make 128. Held by pointer, a connection
    // closes when its entry is removed.
    std::vector<std::unique_ptr<boost::beast::tcp_stream>> served;
    for (std::size_t i = 1; i < mcp::kMaxConnections; ++i) {
        served.push_back(std::make_unique<boost::beast::tcp_stream>(ioc));
        served.back()->connect(at);
        ASSERT_TRUE(pong(*served.back())) << i;
    }
    net::ip::tcp::socket over(ioc);
    over.connect(at);
    // Here the newcomer is the one to go: it has sent nothing, and there is no connection without
    // the token whose place it could take.
    EXPECT_TRUE(closed_by_server(over));
    EXPECT_NE(mcp_lines(log).find("mcp: 128 connections with the token are open; further ones are refused"), std::string::npos);
    EXPECT_TRUE(pong(first));
    // The refusal has disturbed none of the connections already served.
    for (auto& s : served) EXPECT_TRUE(pong(*s));
    served.pop_back();
    // The server notices the closed connection a little later. Until then a new one may still be
    // refused, which makes pong_on_a_new_connection false, so the attempt is repeated.
    ASSERT_TRUE(eventually([&] { return pong_on_a_new_connection(); }));
}

// Hundreds of connections without the token, each opened again the moment the server closes
// it, keep no client out: each of its new connections is admitted and answered.
TEST_F(McpCap, AClientGetsInWhileConnectionsWithoutTheTokenFloodTheCap) {
    // The text stops before the blank line that ends a header block, so these requests stay
    // unfinished and never present a token. There are 3 * 128 = 384 of them.
    ConnectionFlood flood(server.port, 3 * mcp::kMaxConnections, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Waits until the flood is really pushing against the cap. `first` holds one place, which
    // leaves 127 for 384 connections, so at least 384 - 127 = 257 have to be closed once all have
    // connected, just above the 256 asked for; those opened again add to that.
    ASSERT_TRUE(eventually([&] { return flood.closed_by_server() > 2 * mcp::kMaxConnections; }, 20s))
        << flood.connected() << " connected, " << flood.closed_by_server() << " closed";
    // The attempts are not repeated here: each of the 20 connections has to be let in and answered
    // at the first try, while the flood goes on.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(pong_on_a_new_connection()) << i;
    EXPECT_TRUE(pong(first));
    EXPECT_GT(flood.closed_by_server(), 2 * mcp::kMaxConnections);
}

// A body holding a value the parser cannot hold or read, with the token and the session, is
// answered as any unreadable body (the JSON-RPC parse error); the connection and the session
// go on.
TEST(McpServer, AHostileValueInABodyIsAParseErrorAndTheSessionGoesOn) {
    RunningServer server(running_engine(mcp_config(kServerToken)), kServerToken);
    net::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server.port));
    const auto initialized = request_on(stream, kInitializeBody, "", server.port);
    ASSERT_TRUE(initialized && initialized->result_int() == 200);
    const std::string session(initialized->at("Mcp-Session-Id"));
    for (const auto& hostile : hostile_values()) {
        SCOPED_TRACE(hostile.name);
        // The value is pasted into the arguments of an otherwise valid call. Its id is 3, so a
        // reply that had picked up the id would differ from the null expected below.
        const auto reply =
            request_on(stream, rpc("tools/call", R"({"name":"ping","arguments":{"text":)" + hostile.text + "}}", 3),
                       session, server.port);
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_EQ(reply->result_int(), 400);
        const auto body = json::parse(reply->body());
        ASSERT_TRUE(body) << reply->body();
        EXPECT_EQ(body->at("error").at("code"), -32700) << reply->body();
        // The body could not be parsed, so there is no request id to return, and the error carries
        // null.
        EXPECT_TRUE(body->at("id").is_null()) << reply->body();
        // Sent on the same stream with the same session after each hostile value, so a connection
        // or session lost to one value is reported under that value's name.
        const auto pong = request_on(stream, rpc("ping"), session, server.port);
        ASSERT_TRUE(pong) << "the connection did not go on";
        EXPECT_EQ(pong->body(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    }
}

TEST(McpServer, BodiesAboveTheLimitAreRefused) {
    RunningServer server(running_engine(mcp_config(kServerToken)), kServerToken);
    const auto session = server.initialize(kServerToken);
    // Announced too large: refused before the body is read.
    net::io_context ioc;
    net::ip::tcp::socket raw(ioc);
    raw.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server.port));
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                             "\r\nAuthorization: Bearer " + kServerToken +
                             "\r\nContent-Type: application/json\r\nContent-Length: 5000000\r\n\r\n";
    // Only the header goes out and no byte of the body follows, so the 413 can arrive only if the
    // server judges the announced length without waiting for the body.
    net::write(raw, net::buffer(head));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(raw, buffer, res);
    EXPECT_EQ(res.result_int(), 413u);
    // Exactly at the limit is read (and then refused for what it says, not for its size).
    std::string body(mcp::kMaxBodyBytes, ' ');
    const std::string ping = rpc("ping");
    // Replaces as many blanks as the ping is long, so the total stays at kMaxBodyBytes. The blanks
    // left behind it are JSON whitespace: the body is a valid ping and is answered with 200.
    body.replace(0, ping.size(), ping);
    auto at_limit = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session), body);
    EXPECT_EQ(at_limit.status, 200);
    // The same ping with one blank more: the size is the only difference between 200 and 413.
    auto above = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session), body + " ");
    EXPECT_EQ(above.status, 413);
}

TEST(McpServer, AStoppedEngineAdmitsNobody) {
    // The server is started with the token the client sends, but the stopped engine publishes an
    // empty one. The check goes by the published token, and an empty one admits no value.
    RunningServer server(stopped_engine(), kServerToken);
    auto r = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken), kInitializeBody);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "unauthorized");
}

// The access check reads the token the engine published: a busy engine holds up no request
// that does not need it, and no request asks the engine for its configuration to be let in.
TEST(McpServer, TheAccessCheckAsksTheEngineNothing) {
    // The engine's channel stays open but nobody answers on it. A request that asked the engine
    // something would hang for up to 30 s instead of returning at once.
    StalledEngine stalled(30s, kServerToken);
    RunningServer server(*stalled.app, kServerToken);
    const auto session = server.initialize(kServerToken);
    ASSERT_FALSE(session.empty());
    auto ping = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session), rpc("ping"));
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(http_request(server.port, verb::post, "/mcp", json_post_headers("wrong", session), rpc("ping")).status, 401);
    // No message is waiting in the channel: "initialize", the ping and the refused request all
    // went by without the engine.
    EXPECT_FALSE(stalled.keep->try_recv());
}

TEST(McpServer, GetSettingsWithTheEngineGoneIsAToolErrorAndTheSessionStays) {
    // The engine published the token and ended: the call is let in, the tool finds it gone.
    RunningServer server(stopped_engine(kServerToken), kServerToken);
    const auto session = server.initialize(kServerToken);
    auto call = http_request(server.port, verb::post, "/mcp", json_post_headers(kServerToken, session),
                             rpc("tools/call", R"({"name":"get_settings"})"));
    // The failure of a tool is part of the result, marked by isError; HTTP and JSON-RPC both
    // report success.
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(call.body,
              R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"engine stopped","type":"text"}],"isError":true}})");
}

TEST(McpServer, StopEndsStreamsAndClosesTheListener) {
    LogCapture log;
    // Held by pointer so that the server can be ended in the middle of the test; the port is
    // copied first because it is needed after that.
    auto server = std::make_unique<RunningServer>(running_engine(mcp_config(kServerToken)), kServerToken);
    const auto port = server->port;
    const auto session = server->initialize(kServerToken);
    net::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    stream.expires_after(10s);
    http::request<http::empty_body> get(verb::get, "/mcp", 11);
    get.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    get.set(http::field::authorization, std::string("Bearer ") + kServerToken);
    get.set(http::field::accept, "text/event-stream");
    get.set("Mcp-Session-Id", session);
    http::write(stream, get);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Reads the header alone. The body is an event stream that stays open until the server stops,
    // so reading the whole message here would block.
    http::read_header(stream, buffer, parser);
    EXPECT_EQ(parser.get().result_int(), 200u);
    EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
    // The connection closes when the stream ends: a client must not take it back into its pool.
    EXPECT_FALSE(parser.get().keep_alive());

    server.reset();  // fires the stop signal and waits for the task to end
    boost::beast::error_code ec;
    // Goes on with the same parser and buffer, which hold the state of the half-read message. A
    // connection cut off without the last chunk would set `ec` and leave the parser unfinished.
    http::read(stream, buffer, parser, ec);  // the stream ends with its last chunk
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(parser.is_done());
    // Exactly two lines: firing the stop signal directly does not log "stopping server", which
    // appears when reconcile_server ends a server.
    EXPECT_EQ(mcp_lines(log), "INFO dunmora_lib::infra::mcp: mcp server listening on 127.0.0.1:" + std::to_string(port) +
                                  "/mcp\nINFO dunmora_lib::infra::mcp: mcp server stopped (127.0.0.1:" +
                                  std::to_string(port) + ")\n");
    net::ip::tcp::socket again(ioc);
    again.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    EXPECT_TRUE(ec);
}

TEST(McpServer, AnotherSocketCannotTakeTheBoundPort) {
    RunningServer server(running_engine(mcp_config(kServerToken)), kServerToken);
    net::io_context ioc;
    net::ip::tcp::acceptor intruder(ioc);
    intruder.open(net::ip::tcp::v4());
    // On Windows this option lets a socket bind a port that another one already uses, unless that
    // one holds it exclusively; the bind has to fail even so.
    intruder.set_option(net::socket_base::reuse_address(true));
    boost::beast::error_code ec;
    intruder.bind(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server.port), ec);
    EXPECT_TRUE(ec);
}

TEST(McpServer, ARequestInProgressCompletesAfterTheStop) {
    LogCapture log;
    StalledEngine engine(10s, kServerToken);
    auto server = std::make_unique<RunningServer>(*engine.app, kServerToken);
    const auto port = server->port;
    const auto session = server->initialize(kServerToken);
    std::optional<HttpReply> reply;
    // http_request blocks until the reply is there, so it needs a thread of its own. `reply` is
    // written on that thread and read only after the join.
    std::thread client([&] {
        reply = http_request(port, verb::post, "/mcp", json_post_headers(kServerToken, session),
                             rpc("tools/call", R"({"name":"get_settings"})"));
    });
    // The tool has asked the engine: the request is in progress.
    auto asked = engine.keep->recv_for(10s);
    ASSERT_TRUE(asked);
    server->handle->stop->fire();
    // The stop signal alone does not end the server: with a request in progress the task is still
    // running after 50 ms.
    EXPECT_FALSE(server->handle->progress->wait_ended(50ms));
    asked.reset();  // the engine drops the request without answering
    client.join();
    ASSERT_TRUE(reply);
    // The client gets a complete reply although the stop was fired before the tool had its answer.
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body,
              R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"engine reply timeout","type":"text"}],"isError":true}})");
    EXPECT_TRUE(server->handle->progress->wait_ended(10s));
    EXPECT_NE(mcp_lines(log).find("mcp server stopped (127.0.0.1:" + std::to_string(port) + ")"), std::string::npos);
}

TEST(McpServer, StartRefusesABlankToken) {
    // Blank covers more than ASCII: multi-byte UTF-8 blanks are refused as well. This rule belongs
    // to the start; bearer_admits itself would accept a token of spaces as its own value.
    for (const char* token : {"", " ", "\t\n", "\xe3\x80\x80", "\xc2\xa0 "}) {
        config::McpConfig m;
        m.enabled = true;
        m.token = token;
        auto started = mcp::start_server(stopped_engine(), m);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "mcp token is empty; rotate a token first (mcp_rotate_token)");
    }
}

// ---------------------------------------------------------------------------------------
// reconcile_server

void set_mcp(const mcp::McpApp& app, config::McpConfig m) {
    // Changes the stored configuration only; a held server follows at the next reconcile_server or
    // rotation. A fatal assertion returns from this helper, not from the test that called it.
    ASSERT_TRUE(app.request_apply_op(config::op::SetMcp{std::move(m)}));
}

TEST(McpReconcile, DisabledStartsNothingAndLogsNothing) {
    LogCapture log;
    auto app = running_engine(config::default_config());
    mcp::McpState state;
    // The default configuration has neither MCP enabled nor a token. The result is still a
    // success, so a disabled server is not held to the rule about blank tokens.
    EXPECT_TRUE(mcp::reconcile_server(app, state));
    EXPECT_FALSE(state.running());
    EXPECT_EQ(mcp_lines(log), "");
}

TEST(McpReconcile, BlankTokenStartsNothing) {
    for (const char* token : {"", "   ", "\xe3\x80\x80\t"}) {
        // A new capture for each token, so the check for no lines covers this round alone.
        LogCapture log;
        auto app = running_engine(mcp_config(token, free_port()));
        mcp::McpState state;
        auto r = mcp::reconcile_server(app, state);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "mcp token is empty; rotate a token first (mcp_rotate_token)");
        EXPECT_FALSE(state.running());
        EXPECT_EQ(mcp_lines(log), "");
    }
}

TEST(McpReconcile, EngineErrorsLeaveEverythingAsItWas) {
    mcp::McpState state;
    // reconcile_server puts "read config failed: " before the engine's own message; mcp_status and
    // the rotation return that message bare.
    auto r = mcp::reconcile_server(stopped_engine(), state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read config failed: engine stopped");
    StalledEngine stalled(50ms);
    r = mcp::reconcile_server(*stalled.app, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read config failed: engine reply timeout");
    EXPECT_FALSE(state.running());
}

TEST(McpReconcile, DecisionTableWithLogLines) {
    LogCapture log;
    const auto p1 = free_port();
    // One state and one engine go through all the cases below, and each case starts from the slot
    // the one before it left.
    auto app = running_engine(mcp_config(kServerToken, p1));
    mcp::McpState state;
    const std::string pre = "INFO dunmora_lib::infra::mcp: ";

    // Not held, enabled, token: start.
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    // Kept to tell a restart from no change: the same handle later means the same server.
    auto first = state.handle();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->port, p1);
    // The bind happens after reconcile_server has returned, so the log is compared only once the
    // server listens.
    ASSERT_TRUE(first->progress->wait_listening(10s));
    EXPECT_EQ(mcp_lines(log), pre + "mcp server listening on 127.0.0.1:" + std::to_string(p1) + "/mcp\n");

    // Held, same settings; then a new token and a new tool list alone: nothing.
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    // The fields are enabled, port, token and tool list. A different token or list is no reason to
    // restart; only the port and the switch are.
    set_mcp(app, {true, p1, "another-token", std::vector<std::string>{"ping"}});
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    EXPECT_EQ(state.handle(), first);
    EXPECT_EQ(mcp_lines(log), pre + "mcp server listening on 127.0.0.1:" + std::to_string(p1) + "/mcp\n");

    // Held, other port: stop, then start on the new port.
    const auto p2 = free_port();
    set_mcp(app, {true, p2, kServerToken, std::nullopt});
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    auto second = state.handle();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->port, p2);
    // Both servers write their lines in their own time, so the old one has to have ended and the
    // new one has to listen before the log is read.
    ASSERT_TRUE(first->progress->wait_ended(10s));
    ASSERT_TRUE(second->progress->wait_listening(10s));
    const auto lines = mcp_lines(log);
    EXPECT_NE(lines.find(pre + "mcp: stopping server (port " + std::to_string(p1) + ")\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(pre + "mcp server stopped (127.0.0.1:" + std::to_string(p1) + ")\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(pre + "mcp server listening on 127.0.0.1:" + std::to_string(p2) + "/mcp\n"), std::string::npos) << lines;
    // Only the "stopping" line is tied to a place before the new server's line. The old server's
    // "stopped" line has to be there, but may come before or after.
    EXPECT_LT(lines.find("stopping server"), lines.find(std::to_string(p2) + "/mcp"));

    // Held, disabled: stop, success, slot absent.
    set_mcp(app, {false, p2, kServerToken, std::nullopt});
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    EXPECT_FALSE(state.running());
    ASSERT_TRUE(second->progress->wait_ended(10s));
    EXPECT_NE(mcp_lines(log).find(pre + "mcp: stopping server (port " + std::to_string(p2) + ")\n"), std::string::npos);

    // Not held, disabled: nothing.
    const auto before = mcp_lines(log);
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    EXPECT_EQ(mcp_lines(log), before);
}

TEST(McpReconcile, NewSessionsKeepTheToolListOfTheStart) {
    const auto port = free_port();
    auto config = mcp_config(kServerToken, port);
    config.mcp.allowed_tools = std::vector<std::string>{"ping"};
    auto app = running_engine(config);
    mcp::McpState state;
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    auto held = state.handle();
    // wait_listening returns the bound port, or nothing when the time runs out, so one comparison
    // checks both.
    ASSERT_EQ(held->progress->wait_listening(10s), port);
    // Without a list get_settings would be offered, so the checks below can tell the old list from
    // the new one.
    set_mcp(app, {true, port, kServerToken, std::nullopt});
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    EXPECT_EQ(state.handle(), held);
    // This session is opened after the change, so it would show the new list if sessions read the
    // configuration afresh.
    const auto session = http_request(port, verb::post, "/mcp", json_post_headers(kServerToken), kInitializeBody).header("mcp-session-id");
    auto listing = http_request(port, verb::post, "/mcp", json_post_headers(kServerToken, session), rpc("tools/list"));
    const auto tools = json::parse(listing.body).value().at("result").at("tools");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].at("name"), "ping");
    // get_settings stays withdrawn for every session of this server.
    auto settings = http_request(port, verb::post, "/mcp", json_post_headers(kServerToken, session),
                                 rpc("tools/call", R"({"name":"get_settings"})"));
    // A withdrawn tool is a JSON-RPC error, as if it did not exist, and not a result marked with
    // isError.
    EXPECT_EQ(json::parse(settings.body).value().at("error").at("message"), "tool not found");
    // No RunningServer owns this server, so the test fires the stop itself.
    held->stop->fire();
}

TEST(McpReconcile, HeldWithABlankTokenStops) {
    LogCapture log;
    const auto port = free_port();
    auto app = running_engine(mcp_config(kServerToken, port));
    mcp::McpState state;
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    auto held = state.handle();
    ASSERT_TRUE(held->progress->wait_listening(10s));
    set_mcp(app, {true, port, "  ", std::nullopt});
    // The server is stopped and the call still returns the error, unlike the disabled case, where
    // stopping is a success.
    auto r = mcp::reconcile_server(app, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mcp token is empty; rotate a token first (mcp_rotate_token)");
    EXPECT_FALSE(state.running());
    EXPECT_TRUE(held->progress->wait_ended(10s));
    EXPECT_NE(mcp_lines(log).find("mcp: stopping server (port " + std::to_string(port) + ")"), std::string::npos);
}

TEST(McpReconcile, PortTakenIsLoggedAndClearsTheSlot) {
    net::io_context ioc;
    // Listens on the port for as long as this object is open, so the server's bind has to fail.
    net::ip::tcp::acceptor taker(ioc, net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    const auto port = taker.local_endpoint().port();
    LogCapture log;
    auto app = running_engine(mcp_config(kServerToken, port));
    mcp::McpState state;
    ASSERT_TRUE(mcp::reconcile_server(app, state));  // the bind happens later
    // A quick failed bind may have emptied the slot already (it logs first); otherwise the
    // task empties it before it ends.
    if (auto held = state.handle()) {
        ASSERT_TRUE(held->progress->wait_ended(10s));
        // The task has ended, so there is nothing left to wait for: a limit of 0 ms is enough to
        // see that it never listened.
        EXPECT_FALSE(held->progress->wait_listening(0ms));
    }
    EXPECT_FALSE(state.running());
    auto status = mcp::mcp_status(app, state);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("running"), false);
    const auto lines = log.lines();
    // The failed bind is the only line; a server that never listened does not report that it
    // stopped.
    ASSERT_EQ(lines.size(), 1u);
    // The system's own error text differs between platforms, so its part of the pattern accepts
    // any wording that is not empty.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("ERROR dunmora_lib::infra::mcp: mcp bind 127\\.0\\.0\\.1:" +
                                                      std::to_string(port) + " failed: .+")))
        << lines[0];
    // Once the port is free, the next reconcile with the same settings tries again.
    taker.close();
    // This works because the failed bind emptied the slot; a handle still held for the same port
    // would count as running and nothing would be started.
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    ASSERT_TRUE(state.running());
    EXPECT_EQ(state.handle()->progress->wait_listening(10s), port);
    state.handle()->stop->fire();
}

TEST(McpReconcile, StopServersEndsTheListeningThreadsAndEmptiesTheSlot) {
    auto app = running_engine(mcp_config(kServerToken, 0));
    mcp::McpState state;
    ASSERT_TRUE(mcp::reconcile_server(app, state));
    auto held = state.handle();
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->progress->wait_listening(10s));
    ASSERT_TRUE(held->thread);
    EXPECT_FALSE(held->thread->ended());
    EXPECT_TRUE(mcp::stop_servers(state));
    // Asked without a wait, so the thread has to have ended by the time stop_servers returns.
    // Firing the stop signal alone would not promise that.
    EXPECT_TRUE(held->thread->ended()) << "joined before stop_servers returns";
    EXPECT_EQ(held->progress->phase(), mcp::ListenProgress::Phase::Ended);
    EXPECT_FALSE(state.running());
    EXPECT_TRUE(mcp::stop_servers(state)) << "nothing left to stop";
}

// ---------------------------------------------------------------------------------------
// mcp_status and mcp_rotate_token

bool is_uuid_v4(const std::string& s) {
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant. Only lower-case digits match, and regex_match covers the whole string.
    return std::regex_match(s, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

TEST(McpCommands, StatusOfTheDefaultConfiguration) {
    auto app = running_engine(config::default_config());
    mcp::McpState state;
    auto status = mcp::mcp_status(app, state);
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_compact_text(*status), R"({"enabled":false,"port":18788,"running":false,"tokenSet":false})");
    auto spaces = config::default_config();
    // Set means not empty, so three spaces give tokenSet true, although a server would not start
    // with them.
    spaces.mcp.token = "   ";
    status = mcp::mcp_status(running_engine(spaces), state);
    EXPECT_EQ(json::to_compact_text(*status), R"({"enabled":false,"port":18788,"running":false,"tokenSet":true})");
    auto stopped = mcp::mcp_status(stopped_engine(), state);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "engine stopped");
}

TEST(McpCommands, RotationWhileDisabledStoresTheToken) {
    auto app = running_engine(config::default_config());
    mcp::McpCommandsImpl commands(std::make_shared<mcp::McpState>());
    auto token = commands.mcp_rotate_token(app);
    ASSERT_TRUE(token) << token.error();
    EXPECT_TRUE(is_uuid_v4(*token)) << *token;
    // Read back from the engine: the token returned to the caller is the one that was stored. The
    // rotation does not switch MCP on.
    EXPECT_EQ(app.request_config()->mcp.token, *token);
    EXPECT_FALSE(commands.state()->running());
    auto status = commands.mcp_status(app);
    EXPECT_EQ(json::to_compact_text(*status), R"({"enabled":false,"port":18788,"running":false,"tokenSet":true})");
}

TEST(McpCommands, RotationStartsAServerAndSwitchesTokensInAnOpenSession) {
    LogCapture log;
    const auto port = free_port();
    // Enabled but without a token, so no server can start until the rotation stores one; the same
    // call then starts it.
    auto app = running_engine(mcp_config("", port));
    mcp::McpCommandsImpl commands(std::make_shared<mcp::McpState>());
    auto first = commands.mcp_rotate_token(app);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(commands.state()->running());
    auto handle = commands.state()->handle();
    ASSERT_EQ(handle->progress->wait_listening(10s), port);
    EXPECT_EQ(json::to_compact_text(*commands.mcp_status(app)),
              R"({"enabled":true,"port":)" + std::to_string(port) + R"(,"running":true,"tokenSet":true})");

    // Opened with the first token; the same session id is used after the rotation to show what
    // changes for an open session.
    const auto session = http_request(port, verb::post, "/mcp", json_post_headers(*first), kInitializeBody).header("mcp-session-id");
    ASSERT_FALSE(session.empty());
    const auto lines_before = mcp_lines(log);

    auto second = commands.mcp_rotate_token(app);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(is_uuid_v4(*second));
    EXPECT_EQ(commands.state()->handle(), handle);  // no restart
    EXPECT_EQ(mcp_lines(log), lines_before);        // and no log line
    // The old token stops working at once, even inside its own session, while the new one carries
    // that session on. The session belongs to the server, not to the token.
    EXPECT_EQ(http_request(port, verb::post, "/mcp", json_post_headers(*first, session), rpc("ping")).status, 401);
    auto ok = http_request(port, verb::post, "/mcp", json_post_headers(*second, session), rpc("ping"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"id":2,"jsonrpc":"2.0","result":{}})");

    // The stored port changed: the rotation restarts the server there.
    const auto other = free_port();
    set_mcp(app, {true, other, "", std::nullopt});  // an empty token keeps the stored one
    auto third = commands.mcp_rotate_token(app);
    ASSERT_TRUE(third);
    ASSERT_TRUE(handle->progress->wait_ended(10s));
    EXPECT_EQ(commands.state()->handle()->progress->wait_listening(10s), other);
    const auto lines = mcp_lines(log);
    EXPECT_NE(lines.find("mcp: stopping server (port " + std::to_string(port) + ")"), std::string::npos);
    EXPECT_NE(lines.find("mcp server stopped (127.0.0.1:" + std::to_string(port) + ")"), std::string::npos);
    EXPECT_NE(lines.find("mcp server listening on 127.0.0.1:" + std::to_string(other) + "/mcp"), std::string::npos);
    // The tokens must not reach the log; a rotation hands its token to the caller only.
    EXPECT_EQ(lines.find(*first), std::string::npos);
    EXPECT_EQ(lines.find(*third), std::string::npos);
    commands.state()->handle()->stop->fire();
}

TEST(McpCommands, RotationErrorsComeBackUnchanged) {
    mcp::McpCommandsImpl commands(std::make_shared<mcp::McpState>());
    auto r = commands.mcp_rotate_token(stopped_engine());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "engine stopped");
    // With 50 ms the timeout comes quickly; the error is the engine's own text with nothing put
    // before it.
    StalledEngine stalled(50ms);
    r = commands.mcp_rotate_token(*stalled.app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "engine reply timeout");
}

}  // namespace
}  // namespace dunmora::testing
