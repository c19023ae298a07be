// A stand-in for the download server on 127.0.0.1: answers scripted routes by path, with or
// without Content-Length, with a claimed length, or stalling after part of the body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace dunmora::testing {

struct Route {
    Route(int status_ = 200, std::string body_ = {}, bool content_length_ = true,
          std::optional<std::uint64_t> claimed_length_ = std::nullopt, std::optional<std::size_t> stall_after_ = std::nullopt)
        : status(status_), body(std::move(body_)), content_length(content_length_), claimed_length(claimed_length_),
          stall_after(stall_after_) {}

    int status = 200;
    std::string body;
    bool content_length = true;                   // false: the body ends when the connection closes
    std::optional<std::uint64_t> claimed_length;  // a Content-Length other than the body's
    std::optional<std::size_t> stall_after;       // send this much of the body, then nothing
};

class FakeUpdateServer {
public:
    FakeUpdateServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~FakeUpdateServer() {
        boost::asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& s : sessions_) s->socket.close(ignored);
            ioc_.stop();
        });
        thread_.join();
    }
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    std::string url(const std::string& path) const { return base() + path; }

    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }

    // The paths asked for, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& p : requests_) n += p == path;
        return n;
    }

private:
    struct Session {
        explicit Session(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::empty_body> request;
        std::string out;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            auto s = std::make_shared<Session>(std::move(socket));
            sessions_.push_back(s);
            read(s);
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& s) {
        namespace http = boost::beast::http;
        http::async_read(s->socket, s->buffer, s->request, [this, s](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            std::string target(s->request.target());
            Route r;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(target);
                if (auto it = routes_.find(target); it != routes_.end()) r = it->second;
                else r = Route{404, "not found"};
            }
            respond(s, r);
        });
    }

    void respond(const std::shared_ptr<Session>& s, const Route& r) {
        std::string& out = s->out;
        out = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\nConnection: close\r\n";
        if (r.content_length)
            out += "Content-Length: " + std::to_string(r.claimed_length ? *r.claimed_length : r.body.size()) + "\r\n";
        out += "\r\n";
        const bool stall = r.stall_after.has_value();
        out += stall ? r.body.substr(0, *r.stall_after) : r.body;
        boost::asio::async_write(s->socket, boost::asio::buffer(out), [s, stall](boost::system::error_code, std::size_t) {
            if (stall) return;  // the connection stays open, silent, until the server ends
            boost::system::error_code ignored;
            s->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        });
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Session>> sessions_;  // the server's thread only
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
};

}  // namespace dunmora::testing
