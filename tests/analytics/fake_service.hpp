// A stand-in for the analytics service on 127.0.0.1: records every request and answers
// with scripted statuses (0 in the script: never answer, keep the connection open; a
// negative -N: hold the answer N until release()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "support/loopback_http.hpp"

namespace dunmora::testing {

// The events of a batch body, by name.
inline std::vector<std::string> event_names(const RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& e : json::Value::parse(r.body)) names.push_back(e.at("eventName").get<std::string>());
    return names;
}

class FakeService {
public:
    static constexpr int kStall = 0;

    FakeService() : server_([this](const std::shared_ptr<Connection>& c) { read(c); }) {}

    std::uint16_t port() const { return server_.port(); }
    std::string base() const { return server_.base(); }

    // Statuses for the next requests, in order; after them every request gets `then`.
    void script(std::vector<int> statuses, int then = 200) {
        std::lock_guard lock(mutex_);
        script_.assign(statuses.begin(), statuses.end());
        then_ = then;
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // True once `count` requests have arrived, false when the deadline passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
    }

    // Answers the held requests.
    void release() {
        server_.post([this] {
            for (auto& [c, status] : held_) respond(c, status);
            held_.clear();
        });
    }

private:
    using Connection = LoopbackHttpServer::Connection;
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    void read(const std::shared_ptr<Connection>& c) {
        namespace http = boost::beast::http;
        auto request = std::make_shared<Request>();
        http::async_read(c->socket, c->buffer, *request, [this, c, request](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            int status = 200;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(record_request(*request));
                if (!script_.empty()) {
                    status = script_.front();
                    script_.pop_front();
                } else {
                    status = then_;
                }
            }
            arrived_.notify_all();
            if (status == kStall) return;  // the connection stays open until the service ends
            if (status < 0) {
                held_.emplace_back(c, -status);
                return;
            }
            respond(c, status);
        });
    }

    static void respond(const std::shared_ptr<Connection>& c, int status) {
        const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
        LoopbackHttpServer::write_and_end(c, "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                                                 "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
    std::deque<int> script_;
    int then_ = 200;
    std::vector<std::pair<std::shared_ptr<Connection>, int>> held_;  // the server's thread only
    LoopbackHttpServer server_;  // last: its thread ends before the members above go
};

}  // namespace dunmora::testing
