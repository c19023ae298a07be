// A stand-in for the analytics service on 127.0.0.1: records every request and answers
// with scripted statuses (0 in the script: never answer, keep the connection open; a
// negative -N: hold the answer N until release()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "json/value.hpp"

namespace dunmora::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
    // The events of a batch body, by name.
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : json::Value::parse(body)) names.push_back(e.at("eventName").get<std::string>());
        return names;
    }
};

class FakeService {
public:
    static constexpr int kStall = 0;

    FakeService() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~FakeService() {
        boost::asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& s : sessions_) s->socket.close(ignored);
            ioc_.stop();
        });
        thread_.join();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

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
        boost::asio::post(ioc_, [this] {
            for (auto& [s, status] : held_) respond(s, status);
            held_.clear();
        });
    }

private:
    struct Session {
        explicit Session(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::response<boost::beast::http::empty_body> response;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            auto session = std::make_shared<Session>(std::move(socket));
            sessions_.push_back(session);
            read(session);
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& s) {
        namespace http = boost::beast::http;
        http::async_read(s->socket, s->buffer, s->request, [this, s](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            RecordedRequest r;
            r.method = std::string(s->request.method_string());
            r.target = std::string(s->request.target());
            for (const auto& field : s->request) {
                std::string name(field.name_string());
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                r.headers.emplace(name, std::string(field.value()));
            }
            r.body = s->request.body();
            int status = 200;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(r));
                if (!script_.empty()) {
                    status = script_.front();
                    script_.pop_front();
                } else {
                    status = then_;
                }
            }
            arrived_.notify_all();
            if (status == kStall) return;  // the session stays open until the service ends
            if (status < 0) {
                held_.emplace_back(s, -status);
                return;
            }
            respond(s, status);
        });
    }

    void respond(const std::shared_ptr<Session>& s, int status) {
        namespace http = boost::beast::http;
        {
            s->response.result(static_cast<unsigned>(status));
            s->response.version(11);
            s->response.keep_alive(false);
            s->response.content_length(0);
            http::async_write(s->socket, s->response, [s](boost::system::error_code, std::size_t) {
                boost::system::error_code ignored;
                s->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            });
        }
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Touched only on the service's thread.
    std::vector<std::shared_ptr<Session>> sessions_;
    std::vector<std::pair<std::shared_ptr<Session>, int>> held_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
    std::deque<int> script_;
    int then_ = 200;
};

// A port on 127.0.0.1 on which nothing listens.
inline std::uint16_t closed_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

}  // namespace dunmora::testing
