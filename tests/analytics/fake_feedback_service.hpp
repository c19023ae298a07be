// A stand-in for the feedback address of the analytics service on 127.0.0.1: records each
// request whole (bodies up to 64 MiB) and answers with scripted replies; a reply can stall
// before its header or after its header, until the service ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

#include "fake_service.hpp"  // RecordedRequest, closed_port

namespace dunmora::testing {

struct FeedbackReply {
    enum class Stall { None, BeforeHeader, AfterHeader };
    int status = 201;
    std::string content_type = "application/json";  // "" sends no Content-Type
    std::string body = R"({"id":42,"status":"received"})";
    Stall stall = Stall::None;
};

class FakeFeedbackService {
public:
    FakeFeedbackService() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~FakeFeedbackService() {
        boost::asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& s : sessions_) s->socket.close(ignored);
            ioc_.stop();
        });
        thread_.join();
    }
    FakeFeedbackService(const FakeFeedbackService&) = delete;
    FakeFeedbackService& operator=(const FakeFeedbackService&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

    // The reply to every request from now on.
    void reply_with(FeedbackReply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    struct Session {
        explicit Session(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
        std::string out;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            auto session = std::make_shared<Session>(std::move(socket));
            sessions_.push_back(session);
            session->parser.emplace();
            session->parser->body_limit(64 * 1024 * 1024);
            read(session);
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& s) {
        namespace http = boost::beast::http;
        http::async_read(s->socket, s->buffer, *s->parser, [this, s](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            const auto& request = s->parser->get();
            RecordedRequest r;
            r.method = std::string(request.method_string());
            r.target = std::string(request.target());
            for (const auto& field : request) {
                std::string name(field.name_string());
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                r.headers.emplace(name, std::string(field.value()));
            }
            r.body = request.body();
            FeedbackReply reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(r));
                reply = reply_;
            }
            if (reply.stall == FeedbackReply::Stall::BeforeHeader) return;  // open until the end
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
            if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            const bool stall_body = reply.stall == FeedbackReply::Stall::AfterHeader;
            s->out = stall_body ? head : head + reply.body;
            boost::asio::async_write(s->socket, boost::asio::buffer(s->out),
                                     [s, stall_body](boost::system::error_code, std::size_t) {
                                         if (stall_body) return;
                                         boost::system::error_code ignored;
                                         s->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
                                     });
        });
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Session>> sessions_;  // the service's thread only
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    FeedbackReply reply_;
};

// One part of a multipart/form-data body.
struct ParsedPart {
    std::string disposition;  // the Content-Disposition header's value
    std::optional<std::string> content_type;
    std::string body;
};

// The boundary of "multipart/form-data; boundary=...", "" for anything else.
inline std::string boundary_of(const std::string& content_type) {
    const std::string prefix = "multipart/form-data; boundary=";
    return content_type.rfind(prefix, 0) == 0 ? content_type.substr(prefix.size()) : std::string();
}

// The parts in order; an empty list (and a failed expectation) when the body is malformed.
inline std::vector<ParsedPart> parse_multipart(const std::string& body, const std::string& boundary) {
    std::vector<ParsedPart> parts;
    const std::string dash = "--" + boundary;
    if (boundary.empty() || body.rfind(dash + "\r\n", 0) != 0) {
        ADD_FAILURE() << "the body does not open with the boundary";
        return {};
    }
    std::size_t at = dash.size() + 2;
    for (;;) {
        const auto head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string::npos) {
            ADD_FAILURE() << "a part without its header's end";
            return {};
        }
        ParsedPart part;
        std::string head = body.substr(at, head_end - at);
        std::size_t line_start = 0;
        while (line_start <= head.size()) {
            auto line_end = head.find("\r\n", line_start);
            if (line_end == std::string::npos) line_end = head.size();
            const std::string line = head.substr(line_start, line_end - line_start);
            if (line.rfind("Content-Disposition: ", 0) == 0) part.disposition = line.substr(21);
            else if (line.rfind("Content-Type: ", 0) == 0) part.content_type = line.substr(14);
            else ADD_FAILURE() << "unexpected part header: " << line;
            line_start = line_end + 2;
        }
        const auto body_start = head_end + 4;
        const auto next = body.find("\r\n" + dash, body_start);
        if (next == std::string::npos) {
            ADD_FAILURE() << "a part without its closing boundary";
            return {};
        }
        part.body = body.substr(body_start, next - body_start);
        parts.push_back(std::move(part));
        at = next + 2 + dash.size();
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) return parts;
        if (body.compare(at, 2, "\r\n") != 0) {
            ADD_FAILURE() << "text after a boundary";
            return {};
        }
        at += 2;
    }
}

}  // namespace dunmora::testing
