// The common part of the tests' stand-in HTTP servers on 127.0.0.1: a port of their own, one
// thread that serves every connection, and a clean end (the thread joined, every connection
// closed). A server says how a connection is served (`serve`); the replies are its own.
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace dunmora::testing {

// A request as it came: method, target, headers (names in lower case) and body.
struct RecordedRequest {
    std::string method;
    std::string target;
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
};

template <class Request>
RecordedRequest record_request(const Request& request) {
    RecordedRequest r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    for (const auto& field : request) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace(std::move(name), std::string(field.value()));
    }
    if constexpr (requires { request.body().size(); }) r.body = std::string(request.body());
    return r;
}

class LoopbackHttpServer {
public:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        std::string out;  // what is being written
    };
    using Serve = std::function<void(const std::shared_ptr<Connection>&)>;

    // `serve` runs on the server's thread for each new connection.
    explicit LoopbackHttpServer(Serve serve)
        : serve_(std::move(serve)), acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        // Returns once the thread runs: a thread just made may not yet be listed with its
        // start in the process's thread list (under Wine), which tests that count threads read.
        std::promise<void> running;
        auto ran = running.get_future();
        thread_ = std::thread([this, &running] {
            running.set_value();
            ioc_.run();
        });
        ran.wait();
    }
    ~LoopbackHttpServer() {
        boost::asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& c : connections_) c->socket.close(ignored);
            ioc_.stop();
        });
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // Runs `work` on the server's thread.
    void post(std::function<void()> work) { boost::asio::post(ioc_, std::move(work)); }

    // Reads one request into `parser`, then calls `done(error)` on the server's thread. It reads
    // up to 1 MiB at a time: Beast's own read takes at most 64 KiB, and under Wine every read
    // of a socket is a round trip to the Wine server, which makes a large body crawl.
    template <class Parser, class Done>
    static void read_request(const std::shared_ptr<Connection>& c, std::shared_ptr<Parser> parser, Done done) {
        c->socket.async_read_some(c->buffer.prepare(1 << 20), [c, parser, done = std::move(done)](
                                                                   boost::system::error_code ec, std::size_t n) mutable {
            if (ec) return done(ec);
            c->buffer.commit(n);
            while (c->buffer.size() > 0 && !parser->is_done()) {
                const std::size_t used = parser->put(c->buffer.data(), ec);
                c->buffer.consume(used);
                if (ec == boost::beast::http::error::need_more) break;  // the rest of a header
                if (ec) return done(ec);
            }
            if (parser->is_done()) return done(boost::system::error_code());
            read_request(c, std::move(parser), std::move(done));
        });
    }

    // Writes `text` and then ends the sending side (the client sees the end of the reply);
    // with `then_silent`, writes it and leaves the connection open and silent until the end.
    static void write_and_end(const std::shared_ptr<Connection>& c, std::string text, bool then_silent = false) {
        c->out = std::move(text);
        boost::asio::async_write(c->socket, boost::asio::buffer(c->out),
                                 [c, then_silent](boost::system::error_code, std::size_t) {
                                     if (then_silent) return;
                                     boost::system::error_code ignored;
                                     c->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
                                 });
    }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            auto c = std::make_shared<Connection>(std::move(socket));
            connections_.push_back(c);
            serve_(c);
            accept();
        });
    }

    Serve serve_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Connection>> connections_;  // the server's thread only
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens.
inline std::uint16_t closed_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

}  // namespace dunmora::testing
