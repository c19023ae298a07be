// A stand-in for the download server on 127.0.0.1: answers scripted routes by path, with or
// without Content-Length, with a claimed length, or stalling after part of the body.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_http.hpp"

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
    FakeUpdateServer() : server_([this](const std::shared_ptr<Connection>& c) { read(c); }) {}

    std::string base() const { return server_.base(); }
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
    using Connection = LoopbackHttpServer::Connection;
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    void read(const std::shared_ptr<Connection>& c) {
        namespace http = boost::beast::http;
        auto request = std::make_shared<Request>();
        http::async_read(c->socket, c->buffer, *request, [this, c, request](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            std::string target(request->target());
            Route r;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(target);
                if (auto it = routes_.find(target); it != routes_.end()) r = it->second;
                else r = Route{404, "not found"};
            }
            respond(c, r);
        });
    }

    static void respond(const std::shared_ptr<Connection>& c, const Route& r) {
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\nConnection: close\r\n";
        if (r.content_length)
            out += "Content-Length: " + std::to_string(r.claimed_length ? *r.claimed_length : r.body.size()) + "\r\n";
        out += "\r\n";
        const bool stall = r.stall_after.has_value();
        out += stall ? r.body.substr(0, *r.stall_after) : r.body;
        // A stalled reply leaves the connection open and silent until the server ends.
        LoopbackHttpServer::write_and_end(c, std::move(out), stall);
    }

    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    LoopbackHttpServer server_;  // last: its thread ends before the members above go
};

}  // namespace dunmora::testing
