// The plain-HTTP client over Boost.Beast: one connection per request, closed once the
// response (or its head, when the body is not wanted) has arrived. Every step (resolve,
// connect, send, each read) must make progress within the stall limit, the whole exchange
// within the total limit; a cancel ends it at once.
#include <array>
#include <limits>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "infra/http/client.hpp"

namespace dunmora::infra::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// Carries one request through a chain of handlers, each starting the next step: resolve, connect,
// write, read the head, read the body piece by piece. They all run on the thread inside run(), so
// the members need no lock. The handlers capture this, and the request and progress are held by
// reference, so all three must outlive run().
class Exchange {
public:
    Exchange(const Request& request, const Progress& progress)
        : request_(request), progress_(progress), resolver_(ioc_), stream_(ioc_), stall_(ioc_), total_(ioc_) {
        // The bound is ours, with our error text. (Not boost::none: Boost 1.74 compares
        // lengths with an empty optional as "above the limit".)
        parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
        // A response head larger than 64 KiB makes the header read fail.
        parser_.header_limit(64 * 1024);
    }

    // Blocks until the io_context has no work left, which close() brings about. A failure before
    // the head fails the call; a later one leaves the response in place and puts the reason into
    // its body.
    util::Expected<Response> run(CancelSignal* cancel) {
        build_request();
        if (request_.limits.total) {
            total_.expires_after(*request_.limits.total);
            total_.async_wait([this](beast::error_code ec) {
                // Cancelling the timer also calls this handler, with an error code; only a real
                // expiry arrives without one.
                if (!ec) stop(kTimedOut);
            });
        }
        // The callback runs on the cancelling thread, so it only posts: stop() touches the socket
        // and timers and must run inside ioc_.run(). If the signal has already fired, the posted
        // stop waits until run() starts. The subscription ends before this object does, so no
        // callback can reach a destroyed ioc_.
        CancelSubscription subscription(cancel, [this] {
            asio::post(ioc_, [this] { stop(kCancelled); });
        });
        arm();
        resolver_.async_resolve(request_.url.host, std::to_string(request_.url.port),
                                [this](beast::error_code ec, tcp::resolver::results_type results) {
                                    // A handler may already be queued when a timer or a cancel
                                    // ends the exchange. Without this check, repeated in each
                                    // step, it would go on with a closed socket.
                                    if (done_) return;
                                    if (ec) return stop("error trying to connect: dns error: " + ec.message());
                                    on_resolved(results);
                                });
        ioc_.run();
        if (!response_) return util::fail(error_.empty() ? std::string("no response") : error_);
        if (!body_done_) response_->body = util::fail(kBodyError + (error_.empty() ? std::string("no body") : error_));
        return std::move(*response_);
    }

private:
    void build_request() {
        message_.method_string(request_.method);
        message_.target(request_.url.target);
        message_.version(11);
        const auto& url = request_.url;
        // The parser stores IPv6 hosts without brackets, so a colon in the host marks one. Host
        // "::1" with port 8080 gives "[::1]:8080"; port 80 is left out.
        const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
        message_.set(bhttp::field::host, url.port == 80 ? host : host + ":" + std::to_string(url.port));
        // insert, unlike set, keeps several headers of the same name.
        for (const auto& h : request_.headers) message_.insert(h.name, h.value);
        message_.body() = request_.body;
        // Works out the length header from the body, so the body must be assigned first.
        message_.prepare_payload();
        message_.keep_alive(false);
    }

    // The stall limit for the next step.
    void arm() {
        if (!request_.limits.stall) return;
        // Setting a new expiry cancels the wait still pending, whose handler then sees an error
        // and does nothing. Each call thus restarts the limit.
        stall_.expires_after(*request_.limits.stall);
        stall_.async_wait([this](beast::error_code ec) {
            if (!ec) stop(stalled_error(*request_.limits.stall));
        });
    }

    void on_resolved(const tcp::resolver::results_type& results) {
        arm();
        // Tries the resolved addresses one after another until one connects. The stall limit was
        // armed once, so it covers the whole series and not each address.
        asio::async_connect(stream_.socket(), results, [this](beast::error_code ec, const tcp::endpoint&) {
            if (done_) return;
            if (ec) return stop("error trying to connect: " + ec.message());
            arm();
            // The write keeps a reference to the message until it completes, which is why message_
            // is a member and not a local.
            bhttp::async_write(stream_, message_, [this](beast::error_code ec, std::size_t) {
                if (done_) return;
                if (ec) return stop("error sending request: " + ec.message());
                arm();
                // This read may take in bytes of the body as well. They stay in buffer_, so the
                // body reads must go on with the same buffer.
                bhttp::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
                    if (done_) return;
                    if (ec) return stop("error reading response: " + ec.message());
                    on_header();
                });
            });
        });
    }

    void on_header() {
        Response head;
        head.status = static_cast<int>(parser_.get().result_int());
        if (auto it = parser_.get().find(bhttp::field::content_type); it != parser_.get().end())
            head.content_type = std::string(it->value());
        if (parser_.content_length()) head.content_length = *parser_.content_length();
        // Stored before anything else can fail: from here on run() returns a response, and an
        // error only affects its body.
        response_ = head;
        if (!request_.read_body || (progress_.head && !progress_.head(head))) {
            // An unwanted body counts as done, so run() leaves it empty and does not report it as
            // broken off.
            body_done_ = true;
            return close();
        }
        // Refuses an announced length over the bound before reading on. With a bound of 4194304, a
        // length of 4194304 passes and 4194305 does not. The reserve below relies on this check to
        // stay within the bound.
        if (head.content_length && *head.content_length > request_.limits.max_body)
            return stop(too_large_error(request_.limits.max_body));
        if (head.content_length) body_.reserve(static_cast<std::size_t>(*head.content_length));
        read_some();
    }

    void read_some() {
        // Already true on the first call when the announced length is 0, so no read is started
        // then.
        if (parser_.is_done()) {
            response_->body = std::move(body_);
            body_done_ = true;
            return close();
        }
        // The parser moves data and lowers size as it fills the chunk, so both are set again
        // before each read.
        parser_.get().body().data = chunk_.data();
        parser_.get().body().size = chunk_.size();
        arm();
        bhttp::async_read_some(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
            if (done_) return;
            // need_buffer only says that the chunk is full; the rest of the body comes with the
            // next read.
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) return stop(ec.message());
            // size now holds the room left over: 65536 minus 64536 left means 1000 bytes arrived.
            const std::size_t got = chunk_.size() - parser_.get().body().size;
            if (got) {
                // Needed besides the check in on_header, because a response may announce no
                // length. It comes before the append, so body_ does not grow past the bound.
                if (body_.size() + got > request_.limits.max_body) return stop(too_large_error(request_.limits.max_body));
                body_.append(chunk_.data(), got);
                if (progress_.chunk) progress_.chunk(got);
            }
            read_some();
        });
    }

    // The first reason wins: a timer or cancel that comes after the end changes nothing.
    void stop(std::string why) {
        if (done_) return;
        if (error_.empty()) error_ = std::move(why);
        close();
    }
    // Ends all pending work, so that ioc_.run() can return. done_ is set first, and the aborted
    // handlers see it and leave. Socket errors are ignored because the socket may not be open yet.
    void close() {
        done_ = true;
        beast::error_code ignored;
        resolver_.cancel();
        stall_.cancel();
        total_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    const Request& request_;
    const Progress& progress_;
    asio::io_context ioc_;
    tcp::resolver resolver_;
    beast::tcp_stream stream_;
    asio::steady_timer stall_;
    asio::steady_timer total_;
    bhttp::request<bhttp::string_body> message_;
    beast::flat_buffer buffer_;
    bhttp::response_parser<bhttp::buffer_body> parser_;
    std::array<char, 64 * 1024> chunk_{};
    std::string body_;
    std::optional<Response> response_;
    // Tells a finished or unwanted body from one that broke off; run() reads it to decide whether
    // the body becomes an error.
    bool body_done_ = false;
    std::string error_;
    bool done_ = false;
};

class BeastClient final : public HttpClient {
public:
    util::Expected<Response> send(const Request& request, CancelSignal* cancel, const Progress& progress) override {
        // This check lets https through, so the scheme is tested again below for what this client
        // can send.
        if (auto usable = check_request_address(request.url); !usable) return usable.take_error();
        if (request.url.scheme != "http")
            return util::fail("builder error: this client sends plain http only: " + request.url.text);
        if (cancel && cancel->cancelled()) return util::fail(kCancelled);
        // Turns exceptions, also those thrown by the progress callbacks inside run(), into an
        // error result for the caller.
        try {
            Exchange exchange(request, progress);
            return exchange.run(cancel);
        } catch (const std::exception& e) {
            return util::fail(std::string("error sending request: ") + e.what());
        }
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_beast_client() { return std::make_shared<BeastClient>(); }

#ifndef _WIN32
std::shared_ptr<HttpClient> make_system_client() { return make_beast_client(); }
#endif

}  // namespace dunmora::infra::http
