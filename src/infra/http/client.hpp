// The program's one HTTP client, used by analytics, the feedback form and the updater: the
// parsed address, one request with its bounds (the size of the body, the time without
// progress, the whole exchange), the response read whole or streamed with progress, and the
// rule for addresses an update may come from. WinHTTP on Windows, Boost.Beast elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace dunmora::infra::http {

// An absolute address: scheme ":" ["//" authority] path.
struct Url {
    std::string text;    // as given
    std::string scheme;  // lower case
    std::string host;    // empty for an address without authority; IPv6 without brackets
    std::uint16_t port = 0;  // explicit, else 80 for http and 443 for https, else 0
    std::string target;  // path and query, "/" when the address has none
};

// The address, or why it is not an absolute one.
util::Expected<Url> parse_absolute_url(std::string_view text);

// 127.0.0.1, ::1 and localhost (any letter case).
bool is_loopback_host(std::string_view host);

// Updates come over https only; plain http is accepted for loopback hosts alone (a server on
// this machine). The refusal names the address.
util::Status check_update_address(std::string_view address);

struct HttpHeader {
    std::string name;
    std::string value;
};

// Lets another thread abandon a request in flight. Callbacks run on the cancelling thread
// (or at once when subscribing to a signal that has already fired).
class CancelSignal {
public:
    void cancel();
    bool cancelled() const;
    std::size_t subscribe(std::function<void()> callback);
    // After it returns, the callback is not running and will not run.
    void unsubscribe(std::size_t id);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::size_t next_ = 1;
    std::map<std::size_t, std::function<void()>> callbacks_;
};

// Unsubscribes when it goes out of scope.
class CancelSubscription {
public:
    CancelSubscription(CancelSignal* signal, std::function<void()> callback)
        : signal_(signal), id_(signal ? signal->subscribe(std::move(callback)) : 0) {}
    ~CancelSubscription() {
        if (signal_) signal_->unsubscribe(id_);
    }
    CancelSubscription(const CancelSubscription&) = delete;
    CancelSubscription& operator=(const CancelSubscription&) = delete;

private:
    CancelSignal* signal_;
    std::size_t id_;
};

// The largest response body read when a request names no other bound.
inline constexpr std::uint64_t kDefaultMaxBody = 4 * 1024 * 1024;

struct Limits {
    std::uint64_t max_body = kDefaultMaxBody;
    // No progress (no connection, no byte sent or received) for this long ends the request.
    std::optional<std::chrono::milliseconds> stall;
    // The whole exchange: connecting, sending and receiving the response.
    std::optional<std::chrono::milliseconds> total;
};

struct Request {
    std::string method = "GET";
    Url url;
    std::vector<HttpHeader> headers;  // sent as given, in order
    std::string body;
    Limits limits;
    bool read_body = true;  // false: the exchange ends with the status and headers
};

// The status line and headers, and the body or why it could not be read in time or in full.
struct Response {
    int status = 0;
    std::string content_type;                   // "" when there is none
    std::optional<std::uint64_t> content_length;  // as announced
    util::Expected<std::string> body{std::string()};
};

struct Progress {
    // Once the status and headers are in: false leaves the body unread.
    std::function<bool(const Response& head)> head;
    // Every piece of the body as it arrives.
    std::function<void(std::size_t length)> chunk;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request and reads the response. Only a missing response fails (connection,
    // TLS, a limit, cancellation, an address the client cannot use); a body that cannot be
    // read is a response whose body holds the reason. The call returns within the limits or
    // soon after a cancel, and leaves nothing of its own running.
    virtual util::Expected<Response> send(const Request& request, CancelSignal* cancel, const Progress& progress = {}) = 0;
};

// The system's client: WinHTTP on Windows (system TLS and certificate checks), the Beast
// client elsewhere.
std::shared_ptr<HttpClient> make_system_client();

// Plain HTTP over Boost.Beast; "https" addresses fail without a request.
std::shared_ptr<HttpClient> make_beast_client();

// The error texts of both clients.
std::string too_large_error(std::uint64_t max_bytes);
std::string stalled_error(std::chrono::milliseconds stall);
inline constexpr const char* kTimedOut = "operation timed out";
inline constexpr const char* kCancelled = "request cancelled";
// The prefix of a body that broke off after the head.
inline constexpr const char* kBodyError = "error reading a body from connection: ";

// Refuses what neither client sends: no host, a scheme other than http or https.
util::Status check_request_address(const Url& url);

}  // namespace dunmora::infra::http
