// A plain-HTTP client for the analytics service over Boost.Beast: one connection per
// request, closed after the response's header has arrived.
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

class Exchange {
public:
    Exchange(const HttpPost& request) : request_(request), resolver_(ioc_), stream_(ioc_), deadline_(ioc_) {}

    util::Expected<int> run(CancelSignal* cancel) {
        build_request();
        deadline_.expires_after(request_.total_limit);
        deadline_.async_wait([this](beast::error_code ec) {
            if (!ec) stop("operation timed out");
        });
        CancelSubscription subscription(cancel, [this] {
            asio::post(ioc_, [this] { stop("request cancelled"); });
        });
        const auto port = std::to_string(request_.url.port);
        resolver_.async_resolve(request_.url.host, port, [this](beast::error_code ec, tcp::resolver::results_type results) {
            if (ec) return fail("error trying to connect: dns error: " + ec.message());
            asio::async_connect(stream_.socket(), results, [this](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return fail("error trying to connect: " + ec.message());
                http::async_write(stream_, message_, [this](beast::error_code ec, std::size_t) {
                    if (ec) return fail("error sending request: " + ec.message());
                    http::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
                        if (ec) return fail("error reading response: " + ec.message());
                        finish(parser_.get().result_int());
                    });
                });
            });
        });
        ioc_.run();
        if (status_) return *status_;
        return util::fail(error_.empty() ? std::string("no response") : error_);
    }

private:
    void build_request() {
        message_.method(http::verb::post);
        message_.target(request_.url.target);
        message_.version(11);
        const bool default_port = (request_.url.scheme == "http" && request_.url.port == 80);
        std::string host = request_.url.host.find(':') != std::string::npos ? "[" + request_.url.host + "]"
                                                                            : request_.url.host;
        message_.set(http::field::host, default_port ? host : host + ":" + std::to_string(request_.url.port));
        for (const auto& h : request_.headers) message_.insert(h.name, h.value);
        message_.body() = request_.body;
        message_.prepare_payload();
        message_.keep_alive(false);
    }

    void stop(std::string why) {
        if (done_) return;
        if (error_.empty()) error_ = std::move(why);
        close();
    }
    void fail(std::string why) {
        if (done_) return;
        if (error_.empty()) error_ = std::move(why);
        close();
    }
    void finish(int status) {
        if (done_ || !error_.empty()) return;
        status_ = status;
        close();
    }
    void close() {
        done_ = true;
        beast::error_code ignored;
        resolver_.cancel();
        deadline_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    const HttpPost& request_;
    asio::io_context ioc_;
    tcp::resolver resolver_;
    beast::tcp_stream stream_;
    asio::steady_timer deadline_;
    http::request<http::string_body> message_;
    beast::flat_buffer buffer_;
    http::response_parser<http::empty_body> parser_;
    std::optional<int> status_;
    std::string error_;
    bool done_ = false;
};

class BeastTransport final : public HttpTransport {
public:
    util::Expected<int> post(const HttpPost& request, CancelSignal* cancel) override {
        if (request.url.host.empty()) return util::fail("builder error: URL has no host");
        if (request.url.scheme != "http")
            return util::fail(fmt::format("builder error: URL scheme is not allowed: {}", request.url.scheme));
        if (cancel && cancel->cancelled()) return util::fail("request cancelled");
        try {
            Exchange exchange(request);
            return exchange.run(cancel);
        } catch (const std::exception& e) {
            return util::fail(std::string("error sending request: ") + e.what());
        }
    }
};

}  // namespace

std::shared_ptr<HttpTransport> make_beast_transport() { return std::make_shared<BeastTransport>(); }

#ifndef _WIN32
std::shared_ptr<HttpTransport> make_system_transport() { return make_beast_transport(); }
#endif

}  // namespace dunmora::infra::analytics
