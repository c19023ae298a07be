// A plain-HTTP client for the analytics service over Boost.Beast: one connection per
// request, closed after the response's header (or, when the body is wanted, the whole
// response) has arrived.
#include <atomic>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "infra/analytics/http.hpp"

namespace dunmora::infra::analytics {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Holds the state of a single request. The handlers run inside ioc_.run() on the thread that
// called run(), so the fields need no lock. An instance serves one run, because done_ is not
// reset.
class Exchange {
public:
    Exchange(const HttpPost& request, bool read_body)
        : request_(request), read_body_(read_body), resolver_(ioc_), stream_(ioc_), deadline_(ioc_) {
        // A body above this limit makes the read fail with http::error::body_limit, which
        // header_read() turns into "the body is too large".
        parser_.body_limit(kMaxResponseBody);
    }

    util::Expected<HttpResponse> run(CancelSignal* cancel) {
        build_request();
        // Armed before the lookup starts, so one limit covers resolving, connecting, sending and
        // reading together.
        deadline_.expires_after(request_.total_limit);
        deadline_.async_wait([this](beast::error_code ec) {
            // close() cancels the timer, which calls this handler with an error code. Without the
            // check, a finished exchange would also report a timeout.
            if (!ec) stop("operation timed out");
        });
        CancelSubscription subscription(cancel, [this] {
            // Posting moves the stop onto the thread inside ioc_.run(), whichever thread cancels,
            // so the socket and done_ are not touched concurrently.
            asio::post(ioc_, [this] { stop("request cancelled"); });
        });
        const auto port = std::to_string(request_.url.port);
        resolver_.async_resolve(request_.url.host, port, [this](beast::error_code ec, tcp::resolver::results_type results) {
            if (ec) return stop("error trying to connect: dns error: " + ec.message());
            asio::async_connect(stream_.socket(), results, [this](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return stop("error trying to connect: " + ec.message());
                http::async_write(stream_, message_, [this](beast::error_code ec, std::size_t) {
                    if (ec) return stop("error sending request: " + ec.message());
                    http::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
                        if (ec) return stop("error reading response: " + ec.message());
                        header_read();
                    });
                });
            });
        });
        // Returns once no operation is pending. That is why close() has to cancel the resolver,
        // the timer and the socket: a forgotten timer would hold the caller until the deadline.
        ioc_.run();
        // Failure has two levels. Without a header the whole call fails; with a header but a
        // broken body the call succeeds with the status, and only the body carries the error.
        if (!response_) return util::fail(error_.empty() ? std::string("no response") : error_);
        if (!body_done_) response_->body = util::fail("error reading a body from connection: " +
                                                      (error_.empty() ? std::string("no body") : error_));
        return std::move(*response_);
    }

private:
    void build_request() {
        message_.method(http::verb::post);
        message_.target(request_.url.target);
        message_.version(11);
        const bool default_port = (request_.url.scheme == "http" && request_.url.port == 80);
        // A colon in the host means an IPv6 literal, which needs brackets to keep it apart from
        // the port: "::1" with port 8080 gives "[::1]:8080", and with port 80 just "[::1]".
        std::string host = request_.url.host.find(':') != std::string::npos ? "[" + request_.url.host + "]"
                                                                            : request_.url.host;
        message_.set(http::field::host, default_port ? host : host + ":" + std::to_string(request_.url.port));
        // insert() adds a field even when the name is already there, so repeated names are all
        // sent.
        for (const auto& h : request_.headers) message_.insert(h.name, h.value);
        message_.body() = request_.body;
        // Derives Content-Length from the body, so it must come after the body is assigned.
        message_.prepare_payload();
        message_.keep_alive(false);
    }

    void header_read() {
        // The deadline or a cancellation may have run between the end of the read and this
        // handler; the socket is closed by then.
        if (done_) return;
        HttpResponse response;
        response.status = static_cast<int>(parser_.get().result_int());
        if (auto it = parser_.get().find(http::field::content_type); it != parser_.get().end())
            response.content_type = std::string(it->value());
        // Stored before the body is read, so a later body failure still leaves the status and
        // content type.
        response_ = std::move(response);
        if (!read_body_) {
            body_done_ = true;
            return close();
        }
        // Must go on with the same buffer_ and parser_: the header read may already have pulled in
        // the first bytes of the body.
        http::async_read(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
            if (ec) return stop(ec == http::error::body_limit ? std::string("the body is too large") : ec.message());
            if (done_) return;
            response_->body = std::move(parser_.get().body());
            body_done_ = true;
            close();
        });
    }

    void stop(std::string why) {
        // Closing makes pending operations fail, and their handlers land here again. The first
        // reason is kept, not these follow-up errors.
        if (done_) return;
        if (error_.empty()) error_ = std::move(why);
        close();
    }
    void close() {
        done_ = true;
        // Shutdown fails on a socket that never connected, which is of no interest here.
        beast::error_code ignored;
        resolver_.cancel();
        deadline_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    // A reference, so the request must outlive this object. exchange() ensures that by blocking
    // until run() returns.
    const HttpPost& request_;
    const bool read_body_;
    // Declared before the resolver, stream and timer, which are built on it and must be destroyed
    // before it.
    asio::io_context ioc_;
    tcp::resolver resolver_;
    beast::tcp_stream stream_;
    asio::steady_timer deadline_;
    http::request<http::string_body> message_;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
    std::optional<HttpResponse> response_;
    bool body_done_ = false;
    std::string error_;
    bool done_ = false;
};

// Bad URLs and requests cancelled beforehand are turned away before any network work. The scheme
// comparison is exact, so "HTTP" is refused as well.
util::Expected<HttpResponse> exchange(const HttpPost& request, CancelSignal* cancel, bool read_body) {
    if (request.url.host.empty()) return util::fail("builder error: URL has no host");
    if (request.url.scheme != "http")
        return util::fail(fmt::format("builder error: URL scheme is not allowed: {}", request.url.scheme));
    if (cancel && cancel->cancelled()) return util::fail("request cancelled");
    try {
        Exchange x(request, read_body);
        return x.run(cancel);
    } catch (const std::exception& e) {
        return util::fail(std::string("error sending request: ") + e.what());
    }
}

// Keeps no state of its own: each call builds a separate Exchange and blocks until it ends.
class BeastTransport final : public HttpTransport {
public:
    util::Expected<int> post(const HttpPost& request, CancelSignal* cancel) override {
        auto response = exchange(request, cancel, false);
        if (!response) return response.take_error();
        // A response with any status counts as success here, 500 included; judging the status is
        // left to the caller.
        return response->status;
    }
    util::Expected<HttpResponse> post_and_read(const HttpPost& request, CancelSignal* cancel) override {
        return exchange(request, cancel, true);
    }
};

}  // namespace

std::shared_ptr<HttpTransport> make_beast_transport() { return std::make_shared<BeastTransport>(); }

#ifndef _WIN32
std::shared_ptr<HttpTransport> make_system_transport() { return make_beast_transport(); }
#endif

}  // namespace dunmora::infra::analytics
