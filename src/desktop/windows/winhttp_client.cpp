// The analytics transport on Windows: WinHTTP in synchronous mode, TLS and certificate
// checks from the system (never relaxed).
//
// The WinHTTP calls run on a thread of their own while the caller waits with the request's
// total time limit and the cancel signal as its watchdog. When either fires first, the
// caller closes the request handle (which makes WinHTTP abandon the exchange) and returns
// at once; the worker ends when WinHTTP gives its calls up.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/windows/error_text.hpp"
#include "infra/analytics/http.hpp"

namespace dunmora::infra::analytics {

namespace {

using desktop::windows::utf8_to_utf16;

std::string describe(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "operation timed out";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "error trying to connect: connection refused";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "connection error: connection reset";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "error trying to connect: dns error";
        // What a WinHTTP call on the worker typically reports when the caller closes the request
        // handle under it.
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "request cancelled";
        case ERROR_WINHTTP_SECURE_FAILURE: return "error trying to connect: TLS failure";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid HTTP response";
        default: return "WinHTTP error " + std::to_string(code);
    }
}

// Used for the session and the connection, which belong to the worker alone. The request handle is
// kept in Exchange instead, because either thread may have to close it.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// What the caller and the worker share; it lives as long as either needs it.
struct Exchange {
    // A copy, since the caller may return and drop its own request while the worker still reads
    // this one.
    HttpPost request;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // Set by the caller when it gives up, for a worker that has not opened its request yet and so
    // has no handle the caller could close.
    bool abandoned = false;
    bool cancelled = false;
    // Written before the worker starts and not changed afterwards, so it is read without the
    // mutex.
    bool read_body = false;
    HINTERNET handle = nullptr;  // the request, once opened; null after it was closed
    std::optional<HttpResponse> head;  // set once the status and headers are in
    std::optional<util::Expected<HttpResponse>> result;

    // Closes the request handle once, whoever comes first.
    void close_request() {
        // The handle is taken out under the mutex and closed outside it. Whoever comes second
        // finds null, so the same handle is not closed twice.
        HINTERNET h = nullptr;
        {
            std::lock_guard lock(mutex);
            h = handle;
            handle = nullptr;
        }
        if (h) WinHttpCloseHandle(h);
    }

    void finish(util::Expected<HttpResponse> outcome) {
        {
            std::lock_guard lock(mutex);
            // The result is stored before `done` is set, both under the mutex, so a caller that
            // sees `done` also finds the result.
            result.emplace(std::move(outcome));
            done = true;
        }
        wake.notify_all();
    }
};

std::wstring query_text(HINTERNET request, DWORD what) {
    DWORD bytes = 0;
    // The first call fails on purpose to learn the size in bytes, including the terminator; the
    // second reports the length without it. For "application/json" that is 34 bytes, so 17
    // characters are allocated, then 32 bytes, so 16 are kept.
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    // A missing header ends with a different error and gives an empty text.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

util::Expected<std::string> read_body(HINTERNET request) {
    std::string body;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return util::fail("error reading a body from connection: " + describe(GetLastError()));
        if (available == 0) return body;
        // Checked before the buffer grows, so neither the body nor its memory passes the limit.
        if (body.size() + available > kMaxResponseBody) return util::fail("the body is too large");
        const auto at = body.size();
        body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(request, body.data() + at, available, &read))
            return util::fail("error reading a body from connection: " + describe(GetLastError()));
        // Cuts off what the read did not fill: with 100 bytes held and 8000 available the body
        // grows to 8100, and after a read of 5000 it shrinks to 5100.
        body.resize(at + read);
        if (read == 0) return body;
    }
}

// The worker's whole exchange. It blocks in WinHTTP calls and keeps the mutex only for short
// updates of the shared state, so the caller can give up at any time.
util::Expected<HttpResponse> perform(Exchange& x) {
    const auto& url = x.request.url;
    std::wstring agent;
    // Header names are compared without regard to case. If there are several User-Agent headers
    // the last one wins; without one the agent is empty.
    for (const auto& h : x.request.headers)
        if (_stricmp(h.name.c_str(), "User-Agent") == 0) agent = utf8_to_utf16(h.value);
    Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return util::fail("could not open a WinHTTP session: " + describe(GetLastError()));
    const int limit = static_cast<int>(x.request.total_limit.count());
    // Each phase gets the full limit, so together they may last longer than it. The caller's
    // deadline enforces the total, while these limits make an abandoned worker end in time.
    WinHttpSetTimeouts(session.h, limit, limit, limit, limit);
#if defined(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#if defined(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    // Systems without TLS 1.3 refuse the set; they keep their own defaults then.
    WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
#endif
    Handle connection(WinHttpConnect(session.h, utf8_to_utf16(url.host).c_str(), url.port, 0));
    if (!connection.h) return util::fail(describe(GetLastError()));
    const DWORD flags = url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request = WinHttpOpenRequest(connection.h, L"POST", utf8_to_utf16(url.target).c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) return util::fail(describe(GetLastError()));
    {
        // Checking `abandoned` and publishing the handle under one lock leaves no gap: either the
        // caller finds the handle and closes it, or the worker sees the flag and closes it here.
        std::lock_guard lock(x.mutex);
        if (x.abandoned) {
            WinHttpCloseHandle(request);
            return util::fail("request cancelled");
        }
        x.handle = request;
    }
    // Declared after the session and the connection, so the request is closed before them on every
    // return below.
    struct CloseAtEnd {
        Exchange& x;
        ~CloseAtEnd() { x.close_request(); }
    } close_at_end{x};

    std::wstring headers;
    for (const auto& h : x.request.headers) {
        if (_stricmp(h.name.c_str(), "User-Agent") == 0) continue;  // the session's agent
        headers += utf8_to_utf16(h.name) + L": " + utf8_to_utf16(h.value) + L"\r\n";
    }
    // A length of -1 tells WinHTTP to measure the null-terminated text. The flags replace a header
    // that is already set and add one that is not.
    if (!headers.empty() && !WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1L),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return util::fail(describe(GetLastError()));
    auto& body = x.request.body;
    const auto size = static_cast<DWORD>(body.size());
    // The body goes out with this call, so the optional length and the total length are the same;
    // the total becomes the Content-Length.
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, size ? body.data() : WINHTTP_NO_REQUEST_DATA,
                            size, size, 0))
        return util::fail(describe(GetLastError()));
    if (!WinHttpReceiveResponse(request, nullptr)) return util::fail(describe(GetLastError()));
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
        return util::fail(describe(GetLastError()));
    HttpResponse response;
    response.status = static_cast<int>(status);
    const std::wstring content_type = query_text(request, WINHTTP_QUERY_CONTENT_TYPE);
    if (!content_type.empty())
        response.content_type =
            desktop::windows::utf16_to_utf8(content_type.c_str(), static_cast<int>(content_type.size()));
    {
        std::lock_guard lock(x.mutex);
        // Saved before the body is read, so a caller that gives up during the body can still
        // return the status and content type.
        x.head = response;
    }
    // A failed read is stored as the body's own error, and the response with its status still
    // counts as a result.
    if (x.read_body) response.body = read_body(request);
    return response;
}

// Waits for the first of three events: the worker finishes, the cancel signal fires or the
// deadline passes. In the last two cases it returns without waiting for the worker.
util::Expected<HttpResponse> exchange(const HttpPost& request, CancelSignal* cancel, bool read_body) {
    if (request.url.host.empty()) return util::fail("builder error: URL has no host");
    if (request.url.scheme != "http" && request.url.scheme != "https")
        return util::fail("builder error: URL scheme is not allowed: " + request.url.scheme);
    if (cancel && cancel->cancelled()) return util::fail("request cancelled");

    auto x = std::make_shared<Exchange>();
    x->request = request;
    x->read_body = read_body;
    // Taken before the thread starts, so the time to start it counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + request.total_limit;
    try {
        // Detached because the caller may return first; the captured shared pointer keeps the
        // exchange alive until the worker is through.
        std::thread([x] { x->finish(perform(*x)); }).detach();
    } catch (const std::system_error& e) {
        return util::fail(std::string("could not start the request: ") + e.what());
    }
    // The callback sets its flag under the mutex, so a cancel cannot slip in between the waiter's
    // check and its sleep and be missed. It also locks the mutex itself, which is why the wait
    // takes its lock only after this.
    CancelSubscription subscription(cancel, [x] {
        {
            std::lock_guard lock(x->mutex);
            x->cancelled = true;
        }
        x->wake.notify_all();
    });
    std::unique_lock lock(x->mutex);
    x->wake.wait_until(lock, deadline, [&] { return x->done || x->cancelled; });
    // A finished result wins even if a cancel arrived as well. The worker does not touch the
    // result after setting `done`, so it can be moved out.
    if (x->done) return std::move(*x->result);
    // Still under the lock. Neither done nor cancelled means that the deadline passed.
    const bool cancelled = x->cancelled;
    const std::string why = cancelled ? "request cancelled" : "operation timed out";
    x->abandoned = true;
    std::optional<HttpResponse> head = x->head;
    // close_request() locks the same mutex, so calling it with the lock held would deadlock.
    lock.unlock();
    x->close_request();
    // The status came, the body did not.
    if (head) {
        // The caller still learns the status, for example a 200 whose body stalled; the reason is
        // carried in the body.
        head->body = util::fail("error reading a body from connection: " + why);
        return std::move(*head);
    }
    return util::fail(why);
}

class WinHttpTransport final : public HttpTransport {
public:
    util::Expected<int> post(const HttpPost& request, CancelSignal* cancel) override {
        auto response = exchange(request, cancel, false);
        if (!response) return response.take_error();
        // Any HTTP status counts as success here, a 500 as well; an error means that no status
        // arrived.
        return response->status;
    }
    util::Expected<HttpResponse> post_and_read(const HttpPost& request, CancelSignal* cancel) override {
        return exchange(request, cancel, true);
    }
};

}  // namespace

// The transport has no state of its own, as each request opens its own session and thread.
std::shared_ptr<HttpTransport> make_system_transport() { return std::make_shared<WinHttpTransport>(); }

}  // namespace dunmora::infra::analytics
