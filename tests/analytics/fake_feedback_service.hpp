// A stand-in for the feedback address of the analytics service on 127.0.0.1: records each
// request whole (bodies up to 64 MiB) and answers with scripted replies; a reply can stall
// before its header or after its header, until the service ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_http.hpp"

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
    FakeFeedbackService() : server_([this](const std::shared_ptr<Connection>& c) { read(c); }) {}

    std::string base() const { return server_.base(); }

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
    using Connection = LoopbackHttpServer::Connection;
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void read(const std::shared_ptr<Connection>& c) {
        auto parser = std::make_shared<Parser>();
        parser->body_limit(64 * 1024 * 1024);
        LoopbackHttpServer::read_request(c, parser, [this, c, parser](boost::system::error_code ec) {
            if (ec) return;
            FeedbackReply reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(record_request(parser->get()));
                reply = reply_;
            }
            if (reply.stall == FeedbackReply::Stall::BeforeHeader) return;  // open until the end
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
            if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            const bool stall_body = reply.stall == FeedbackReply::Stall::AfterHeader;
            LoopbackHttpServer::write_and_end(c, stall_body ? head : head + reply.body, stall_body);
        });
    }

    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    FeedbackReply reply_;
    LoopbackHttpServer server_;  // last: its thread ends before the members above go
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
