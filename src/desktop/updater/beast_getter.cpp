// The plain-HTTP client of the updater over Boost.Beast: one connection per request; every
// step (resolve, connect, send, each read) must finish within the stall limit.
#include <array>
#include <limits>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "desktop/updater/http.hpp"
#include "infra/analytics/http.hpp"

namespace dunmora::desktop::updater {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One HTTP exchange, driven as a chain of callbacks on a private io_context. Each completed step
// starts the next: resolve, connect, write, read the header, then body pieces until the parser is
// done. The chain ends through fail() or finish(), and both go through close().
class Exchange {
public:
    // Keeps references to the address, limits and events, so these must outlive run().
    // BeastGetter::get satisfies this, since it holds them until run() returns.
    Exchange(const infra::analytics::Url& url, const GetLimits& limits, const GetEvents& events)
        : url_(url), limits_(limits), events_(events), resolver_(ioc_), stream_(ioc_), timer_(ioc_) {}

    // Blocks the calling thread until no handler is left on ioc_, so the event callbacks run on
    // this same thread. The body is moved out and the parser used up, which makes an Exchange good
    // for a single call.
    util::Expected<std::string> run() {
        // The bound is ours, with our error text. (Not boost::none: Boost 1.74 compares
        // lengths with an empty optional as "above the limit".)
        parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
        // A response header above 65536 bytes ends the exchange with the "could not read the
        // response" error.
        parser_.header_limit(64 * 1024);
        arm();
        resolver_.async_resolve(url_.host, std::to_string(url_.port),
                                [this](beast::error_code ec, tcp::resolver::results_type results) {
                                    if (ec) return fail("could not resolve " + url_.host + ": " + ec.message());
                                    on_resolved(results);
                                });
        ioc_.run();
        // An empty error_ is the mark of success, so the text given to fail() must not be empty.
        // Body bytes collected before a failure are not handed out.
        if (!error_.empty()) return util::fail(error_);
        return std::move(body_);
    }

private:
    // The stall limit for the next step: a timer of our own, also over the resolver.
    void arm() {
        // Moving the expiry cancels the wait still pending. Its handler then runs with an error
        // code and does nothing, so a step that made progress isn't reported as stalled by the
        // earlier wait.
        timer_.expires_after(limits_.stall);
        timer_.async_wait([this](beast::error_code ec) {
            if (!ec) fail(stalled_error(limits_.stall));
        });
    }

    void on_resolved(const tcp::resolver::results_type& results) {
        arm();
        asio::async_connect(stream_.socket(), results, [this](beast::error_code ec, const tcp::endpoint&) {
            if (done_) return;
            if (ec) return fail("could not connect: " + ec.message());
            request_.method(http::verb::get);
            request_.target(url_.target);
            request_.version(11);
            // An IPv6 address needs brackets in the Host header, or its colons would run into the
            // port's. With host "::1", port 8080 gives "[::1]:8080" and port 80 gives just
            // "[::1]".
            const std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
            request_.set(http::field::host, url_.port == 80 ? host : host + ":" + std::to_string(url_.port));
            request_.set(http::field::user_agent, "dunmora-updater");
            // With no further request to come, the server is asked to close the connection after
            // its answer. A body without an announced length can then end at the end of the
            // stream.
            request_.keep_alive(false);
            arm();
            http::async_write(stream_, request_, [this](beast::error_code ec, std::size_t) {
                if (done_) return;
                if (ec) return fail("could not send the request: " + ec.message());
                arm();
                http::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
                    if (done_) return;
                    if (ec) return fail("could not read the response: " + ec.message());
                    on_header();
                });
            });
        });
    }

    // Refuses on the header alone where it can, before any body memory is reserved. The started
    // event is sent only for a 200 answer whose announced length, if there is one, is within the
    // limit.
    void on_header() {
        const int status = parser_.get().result_int();
        if (status != 200) return fail(status_error(status));
        std::optional<std::uint64_t> length;
        if (parser_.content_length()) {
            length = *parser_.content_length();
            if (*length > limits_.max_bytes) return fail(too_large_error(limits_.max_bytes));
            body_.reserve(static_cast<std::size_t>(*length));
        }
        if (events_.started) events_.started(length);
        read_some();
    }

    // Reads one piece and calls itself again from the handler. An empty body is already done on
    // the first call and finishes without a read.
    void read_some() {
        if (parser_.is_done()) return finish();
        // The parser writes into chunk_ and moves these two fields on as it fills it, so both are
        // set again before each read.
        parser_.get().body().data = chunk_.data();
        parser_.get().body().size = chunk_.size();
        arm();
        http::async_read_some(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
            if (done_) return;
            // need_buffer only says that chunk_ is full while more body follows, so it counts as
            // success.
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return fail("the download broke off: " + ec.message());
            // After the read, size holds the space left over: 65536 minus a remaining 61440 means
            // 4096 bytes arrived.
            const std::size_t got = chunk_.size() - parser_.get().body().size;
            if (got) {
                // Checked before appending, so body_ never grows past max_bytes even when the
                // server announced no length.
                if (body_.size() + got > limits_.max_bytes) return fail(too_large_error(limits_.max_bytes));
                body_.append(chunk_.data(), got);
                if (events_.chunk) events_.chunk(got);
            }
            read_some();
        });
    }

    // The first outcome wins: once done_ is set, later failures, such as those of operations
    // cancelled by close(), leave error_ as it is.
    void fail(std::string why) {
        if (done_) return;
        error_ = std::move(why);
        close();
    }
    void finish() {
        if (done_) return;
        close();
    }
    // Sets done_ first, because the cancelled operations still call their handlers. With the
    // resolver, timer and socket stopped, ioc_ runs out of work and run() can return.
    void close() {
        done_ = true;
        beast::error_code ignored;
        resolver_.cancel();
        timer_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    const infra::analytics::Url& url_;
    const GetLimits& limits_;
    const GetEvents& events_;
    // Declared before the resolver, stream and timer, which are built on it and must be destroyed
    // before it.
    asio::io_context ioc_;
    tcp::resolver resolver_;
    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    http::request<http::empty_body> request_;
    beast::flat_buffer buffer_;
    http::response_parser<http::buffer_body> parser_;
    std::array<char, 64 * 1024> chunk_{};
    std::string body_;
    std::string error_;
    bool done_ = false;
};

class BeastGetter final : public HttpGetter {
public:
    // Problems with the address are returned before any connection is made. Exceptions from the
    // exchange, including those thrown by the event callbacks, are turned into an error result
    // here.
    util::Expected<std::string> get(std::string_view address, const GetLimits& limits, const GetEvents& events) override {
        auto url = infra::analytics::parse_absolute_url(address);
        if (!url) return url.take_error();
        if (url->scheme != "http") return util::fail("this build fetches plain http addresses only: " + url->text);
        if (url->host.empty()) return util::fail("the address has no host: " + url->text);
        try {
            Exchange exchange(*url, limits, events);
            return exchange.run();
        } catch (const std::exception& e) {
            return util::fail(std::string("the request failed: ") + e.what());
        }
    }
};

}  // namespace

std::shared_ptr<HttpGetter> make_beast_getter() { return std::make_shared<BeastGetter>(); }

#ifndef _WIN32
// Outside Windows the system getter is this same client, so https addresses are refused there.
std::shared_ptr<HttpGetter> make_system_getter() { return make_beast_getter(); }
#endif

}  // namespace dunmora::desktop::updater
