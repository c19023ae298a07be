/*
 * Runs Boost.Asio and Beast operations as blocking steps: a call starts an asynchronous operation
 * whose handler records its result and sets a flag, then pumps the io_context on its own thread
 * until the flag is set or a deadline passes. WsClient keeps its context, stream, buffer and
 * pending read in one Stream, so a read can outlast the call that began it. A client has to
 * connect before it sends or reads; page_client and invoke_text build the page's messages on top
 * of that. http_request shares nothing with WsClient and makes a context and connection per call.
 */
#include "bridge/bridge_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace dunmora::testing {
namespace {

namespace bnet = boost::asio;
namespace bbeast = boost::beast;
namespace bws = bbeast::websocket;
using btcp = bnet::ip::tcp;

// Runs the operations started on `ioc` until `done` or the deadline; what is under way stays so.
bool run_for_until(bnet::io_context& ioc, const bool& done, std::chrono::milliseconds timeout) {
    ioc.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Handlers run inside run_for on this thread, so `done` needs no lock. The slices of 10 ms
    // bound how late the deadline is noticed.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        ioc.run_for(std::chrono::milliseconds(10));
        // run_for leaves the context stopped when it runs out of work, and a stopped context runs
        // no further handlers until it is restarted.
        if (ioc.stopped()) ioc.restart();
    }
    return done;
}

// The same, and then cancels what is left. An operation that had already completed when the
// deadline passed still counts as done (its handler runs after the cancel, with its result):
// a message read just then is kept.
bool run_until(bnet::io_context& ioc, btcp::socket& socket, const bool& done, std::chrono::milliseconds timeout) {
    if (run_for_until(ioc, done, timeout)) return true;
    bbeast::error_code ignored;
    socket.cancel(ignored);
    // cancel only queues the handlers with operation_aborted. They write to the caller's locals by
    // reference, so they are run here, while those locals still exist.
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(500));
    return done;
}

}  // namespace

std::optional<PageAddress> parse_page_address(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    const auto slash = url.find("/#secret=", prefix.size());
    if (slash == std::string::npos) return std::nullopt;
    PageAddress a;
    a.port = static_cast<std::uint16_t>(std::stoul(url.substr(prefix.size(), slash - prefix.size())));
    a.secret = url.substr(slash + 9);
    return a;
}

struct WsClient::Stream {
    Stream() : ws(ioc) {}
    btcp::socket& socket() { return bbeast::get_lowest_layer(ws).socket(); }

    // Declared before `ws`, which is built on it and has to be destroyed first.
    bnet::io_context ioc;
    bws::stream<bbeast::tcp_stream> ws;
    bws::response_type response;
    bbeast::flat_buffer buffer;
    bool reading = false;
    bool read_done = false;
    bbeast::error_code read_error;
};

WsClient::WsClient() : stream_(std::make_unique<Stream>()) {}
// Defined here because unique_ptr can delete a Stream only where that type is complete.
WsClient::~WsClient() = default;

bool WsClient::connect(std::uint16_t port, const ConnectOptions& options) {
    auto& s = *stream_;
    auto& socket = s.socket();
    bbeast::error_code ec;
    // Opened by hand, so that the receive buffer can be set before connecting, when TCP settles
    // its window scaling.
    socket.open(btcp::v4(), ec);
    if (options.receive_buffer) socket.set_option(bnet::socket_base::receive_buffer_size(options.receive_buffer), ec);
    bool done = false;
    socket.async_connect({bnet::ip::make_address_v4("127.0.0.1"), port}, [&](bbeast::error_code e) {
        ec = e;
        done = true;
    });
    if (!run_until(s.ioc, socket, done, kStepTimeout) || ec) return false;
    socket.set_option(btcp::no_delay(true), ec);
    const std::string origin = options.origin.value_or("http://127.0.0.1:" + std::to_string(port));
    const bool send_origin = options.send_origin;
    const auto protocol = options.subprotocol;
    // The stream keeps the decorator after connect returns, so it captures its values by copy.
    s.ws.set_option(bws::stream_base::decorator([=](bws::request_type& req) {
        if (send_origin) req.set(bhttp::field::origin, origin);
        if (protocol) req.set(bhttp::field::sec_websocket_protocol, *protocol);
    }));
    const std::string host = options.host.empty() ? "127.0.0.1:" + std::to_string(port) : options.host;
    done = false;
    s.ws.async_handshake(s.response, host, options.target, [&](bbeast::error_code e) {
        ec = e;
        done = true;
    });
    if (!run_until(s.ioc, socket, done, kStepTimeout)) return false;
    // A refusal such as 403 also sets `ec`, but the response has been read by then. The status is
    // therefore stored before the result is judged.
    status = s.response.result_int();
    return !ec;
}

bool WsClient::send(const std::string& text, bool binary) {
    auto& s = *stream_;
    bool done = false;
    bbeast::error_code ec;
    // The frame type is a setting of the stream that lasts, so each send sets it anew.
    s.ws.binary(binary);
    s.ws.async_write(bnet::buffer(text), [&](bbeast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    return run_until(s.ioc, s.socket(), done, kStepTimeout) && !ec;
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
    auto& s = *stream_;
    // A stream allows one read at a time. When an earlier call timed out, its read is still
    // pending and this call just goes on waiting for it.
    if (!s.reading) {
        s.reading = true;
        s.read_done = false;
        // async_read appends to the buffer, so the previous message is removed first.
        s.buffer.consume(s.buffer.size());
        s.ws.async_read(s.buffer, [&s](bbeast::error_code e, std::size_t) {
            s.read_error = e;
            s.read_done = true;
        });
    }
    if (!run_for_until(s.ioc, s.read_done, timeout)) {
        timed_out = true;
        return std::nullopt;
    }
    s.reading = false;
    // An aborted read was cancelled on this side, for instance by a send that ran out of time, so
    // it counts as a timeout and not as the server closing.
    if (s.read_error == bnet::error::operation_aborted) {
        timed_out = true;
        return std::nullopt;
    }
    if (s.read_error) return std::nullopt;
    return bbeast::buffers_to_string(s.buffer.data());
}

bool WsClient::closed_by_server(std::chrono::milliseconds timeout) {
    // Messages still arriving are dropped, and each one starts the timeout afresh.
    while (auto m = read(timeout)) {
    }
    return !timed_out;
}

std::string WsClient::response_header(bhttp::field f) const { return std::string(stream_->response[f]); }

std::uint16_t WsClient::close_code() const { return stream_->ws.reason().code; }

std::optional<HttpResult> http_request(std::uint16_t port, bhttp::verb method, const std::string& target,
                                       const std::string& host, std::optional<std::string> origin) {
    bnet::io_context ioc;
    bbeast::tcp_stream stream(ioc);
    bbeast::error_code ec;
    bool done = false;
    stream.socket().async_connect({bnet::ip::make_address_v4("127.0.0.1"), port}, [&](bbeast::error_code e) {
        ec = e;
        done = true;
    });
    if (!run_until(ioc, stream.socket(), done, kStepTimeout) || ec) return std::nullopt;
    // 11 is Beast's notation for HTTP/1.1.
    bhttp::request<bhttp::string_body> req(method, target, 11);
    req.set(bhttp::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    if (origin) req.set(bhttp::field::origin, *origin);
    done = false;
    bhttp::async_write(stream, req, [&](bbeast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!run_until(ioc, stream.socket(), done, kStepTimeout) || ec) return std::nullopt;
    bbeast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    done = false;
    bhttp::async_read(stream, buffer, res, [&](bbeast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!run_until(ioc, stream.socket(), done, kStepTimeout) || ec) return std::nullopt;
    return HttpResult{res.result_int(), std::string(res[bhttp::field::content_type]),
                      std::string(res["Content-Security-Policy"]), res.body()};
}

std::unique_ptr<WsClient> page_client(std::uint16_t port, const std::string& secret) {
    auto c = std::make_unique<WsClient>();
    // The secret is pasted into the JSON unescaped, so it must hold no quote or backslash. Success
    // means that the hello was sent, not that the server accepted it.
    if (!c->connect(port) || !c->send(R"({"t":"hello","secret":")" + secret + "\"}")) return nullptr;
    return c;
}

std::optional<std::string> invoke_text(WsClient& c, int id, const std::string& cmd, const std::string& args,
                                       std::chrono::milliseconds timeout) {
    // `args` must already be JSON text, while `cmd` is placed between quotes as it is.
    if (!c.send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}"))
        return std::nullopt;
    for (;;) {
        // The timeout holds for one read, so a stream of events can make the whole wait longer.
        auto m = c.read(timeout);
        if (!m) return std::nullopt;
        auto v = json::parse(*m);
        if (!v) return std::nullopt;
        if ((*v)["t"] == "reply" && (*v)["id"] == id) return m;
    }
}

std::optional<json::Value> invoke(WsClient& c, int id, const std::string& cmd, const std::string& args,
                                  std::chrono::milliseconds timeout) {
    auto text = invoke_text(c, id, cmd, args, timeout);
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    if (!v) return std::nullopt;
    return *v;
}

std::optional<PageAddress> wait_for_page_address(const char* path, std::chrono::milliseconds timeout) {
    std::string url;
    const bool found = eventually([&] {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::stringstream text;
        text << in.rdbuf();
        url = text.str();
        return !url.empty();
    }, timeout);
    if (!found) {
        std::fprintf(stderr, "no address in %s\n", path);
        return std::nullopt;
    }
    auto address = parse_page_address(url);
    if (!address) std::fprintf(stderr, "not a page address in %s: %s\n", path, url.c_str());
    return address;
}

}  // namespace dunmora::testing
