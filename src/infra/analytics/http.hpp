// The HTTP side of analytics delivery: the parsed service address, one POST request, and
// the transport that sends it (WinHTTP on Windows, a Beast client elsewhere).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace dunmora::infra::analytics {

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

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpPost {
    Url url;
    std::vector<HttpHeader> headers;  // sent as given, in order
    std::string body;
    // The whole exchange: connecting, sending and receiving the response.
    std::chrono::milliseconds total_limit{10000};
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

// A response read whole: the status, the media type it names and its body.
struct HttpResponse {
    int status = 0;
    std::string content_type;  // the Content-Type header, "" when there is none
    // The body, or why it could not be read in time or in full.
    util::Expected<std::string> body{std::string()};
};

// The largest response body read; a longer one counts as unreadable.
inline constexpr std::size_t kMaxResponseBody = 4 * 1024 * 1024;

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends the request and waits for the response's status line and headers; the body is
    // not read. The status code, or a description of why no response came (connection,
    // TLS, time limit, cancellation, an address the transport cannot use).
    virtual util::Expected<int> post(const HttpPost& request, CancelSignal* cancel) = 0;
    // The same exchange, then the whole body under the same time limit. Only a missing
    // response fails; a body that cannot be read is a response whose body holds the reason.
    virtual util::Expected<HttpResponse> post_and_read(const HttpPost& request, CancelSignal* cancel) = 0;
};

// The system's transport: WinHTTP on Windows, the Beast client elsewhere.
std::shared_ptr<HttpTransport> make_system_transport();

// A plain-HTTP client over Boost.Beast. "https" addresses fail without a request.
std::shared_ptr<HttpTransport> make_beast_transport();

}  // namespace dunmora::infra::analytics
