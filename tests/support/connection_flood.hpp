// Connections that hold a loopback server's places without ever presenting a secret or a
// token: each connects, sends the start of a request (or nothing) and waits; when the server
// closes it, it connects again, at once or after a pause. For the tests and benchmarks of the
// connection caps.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange
#include <vector>

#include <boost/asio.hpp>

namespace dunmora::testing {

// What the server did to a connection on which it never answers: nothing yet, or closed it
// without a word; looked at without waiting.
enum class SocketState { Open, ClosedByServer, Other };
inline SocketState socket_state(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    char byte = 0;
    const auto n = socket.read_some(boost::asio::buffer(&byte, 1), ec);
    if (ec == boost::asio::error::would_block) return SocketState::Open;
    if (n == 0 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset))
        return SocketState::ClosedByServer;
    return SocketState::Other;
}

// Whether the server closes the connection within `limit` (it was refused, or made room).
inline bool closed_by_server_within(boost::asio::ip::tcp::socket& socket,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto state = socket_state(socket);
        if (state != SocketState::Open) return state == SocketState::ClosedByServer;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class ConnectionFlood {
public:
    // `connections` at once to 127.0.0.1:`port`, on a thread of their own; each sends
    // `opening` once connected, and connects again `pause` after the server closed it.
    ConnectionFlood(std::uint16_t port, std::size_t connections, std::string opening = "GET / HTTP/1.1\r\nHost: x\r\n",
                    std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : at_(boost::asio::ip::make_address_v4("127.0.0.1"), port), opening_(std::move(opening)), pause_(pause) {
        for (std::size_t i = 0; i < connections; ++i) connections_.push_back(std::make_unique<Connection>(ioc_));
        for (std::size_t i = 0; i < connections; ++i) open(*connections_[i]);
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~ConnectionFlood() { stop(); }
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        boost::asio::post(ioc_, [this] {
            stopping_ = true;
            for (auto& c : connections_) {
                boost::system::error_code ignored;
                c->socket.close(ignored);
                c->retry.cancel();
            }
        });
        thread_.join();
    }

    // Connections made so far, and those the server has closed.
    std::uint64_t connected() const { return connected_.load(); }
    std::uint64_t closed_by_server() const { return closed_.load(); }

private:
    struct Connection {
        explicit Connection(boost::asio::io_context& ioc) : socket(ioc), retry(ioc) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::steady_timer retry;
        std::array<char, 256> buffer{};
    };

    void open(Connection& c) {
        if (stopping_) return;
        boost::system::error_code ignored;
        c.socket.close(ignored);
        c.socket.async_connect(at_, [this, &c](const boost::system::error_code& ec) {
            if (stopping_) return;
            if (ec) {  // the backlog is full, say: a little later
                c.retry.expires_after(std::chrono::milliseconds(1));
                c.retry.async_wait([this, &c](const boost::system::error_code& e) {
                    if (!e) open(c);
                });
                return;
            }
            ++connected_;
            if (!opening_.empty())
                boost::asio::async_write(c.socket, boost::asio::buffer(opening_),
                                         [](const boost::system::error_code&, std::size_t) {});
            wait_for_close(c);
        });
    }

    void wait_for_close(Connection& c) {
        c.socket.async_read_some(boost::asio::buffer(c.buffer), [this, &c](const boost::system::error_code& ec, std::size_t) {
            if (stopping_) return;
            if (!ec) return wait_for_close(c);  // an answer: the server closes next
            ++closed_;
            if (pause_.count() == 0) return open(c);
            boost::system::error_code ignored;
            c.socket.close(ignored);
            c.retry.expires_after(pause_);
            c.retry.async_wait([this, &c](const boost::system::error_code& e) {
                if (!e) open(c);
            });
        });
    }

    boost::asio::io_context ioc_{1};
    const boost::asio::ip::tcp::endpoint at_;
    const std::string opening_;
    const std::chrono::milliseconds pause_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::atomic<std::uint64_t> connected_{0}, closed_{0};
    bool stopping_ = false;  // on the flood's thread only
    std::thread thread_;
};

}  // namespace dunmora::testing
