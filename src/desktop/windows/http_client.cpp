// The HTTP client on Windows: WinHTTP in asynchronous mode, TLS and certificate checks from
// the system (never relaxed).
//
// The caller's thread drives the exchange one step at a time (send, headers, each piece of
// the body) and waits for each step's completion with the stall limit, the total limit and
// the cancel signal as its watchdog. When one of them fires first, it closes the request
// handle, which makes WinHTTP abandon the exchange, and returns: no thread of ours stays
// behind in WinHTTP. What a late completion may still touch (the body being sent, the
// buffer being read into) belongs to the exchange, which WinHTTP's callback keeps alive until
// the request handle has closed.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "desktop/windows/error_text.hpp"
#include "infra/http/client.hpp"
#include "log/log.hpp"

namespace dunmora::infra::http {

namespace {

using desktop::windows::utf8_to_utf16;
using Clock = std::chrono::steady_clock;

constexpr const char* kHttpTarget = "dunmora_lib::infra::http";

// The step a completion ends, for the debug log.
const char* step_name(DWORD status) {
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: return "the request's send";
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: return "the response's headers";
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: return "the body's next data";
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: return "a read of the body";
        default: return "a step";
    }
}

// The address without its query, which may carry a token: what the debug log names.
std::string logged_address(const Url& url) {
    return fmt::format("{}://{}:{}{}", url.scheme, url.host, url.port, url.target.substr(0, url.target.find('?')));
}

std::string describe(DWORD code, const Limits& limits) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // what Wine reports for a read that timed out
            return limits.stall ? stalled_error(*limits.stall) : kTimedOut;
        case ERROR_WINHTTP_CANNOT_CONNECT: return "error trying to connect: connection refused";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "connection error: connection reset";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "error trying to connect: dns error";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return kCancelled;
        case ERROR_WINHTTP_SECURE_FAILURE: return "error trying to connect: TLS failure";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid HTTP response";
        default: return "WinHTTP error " + std::to_string(code);
    }
}

struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// What the caller and WinHTTP's callbacks share.
struct Exchange {
    std::string body;               // the request body, read by WinHTTP while it sends
    std::vector<char> buffer = std::vector<char>(64 * 1024);  // read into by WinHTTP
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<DWORD> completed;  // the status of the step that completed, not yet taken
    DWORD value = 0;                 // its number: bytes available, bytes read, the error
    bool cancelled = false;
    std::shared_ptr<Exchange> self;  // held for WinHTTP until the request handle closes
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) noexcept {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (!x) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        std::shared_ptr<Exchange> last;
        {
            std::lock_guard lock(x->mutex);
            last = std::move(x->self);
        }
        return;  // `last` may end the exchange here, once the caller is gone too
    }
    DWORD value = 0;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: value = info ? *static_cast<DWORD*>(info) : 0; break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: value = length; break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            value = info ? static_cast<DWORD>(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError) : 0;
            break;
        default: return;
    }
    {
        std::lock_guard lock(x->mutex);
        x->completed = status;
        x->value = value;
    }
    x->wake.notify_all();
}

class Driver {
public:
    Driver(const Request& request, const Progress& progress, std::shared_ptr<Exchange> x)
        : request_(request), progress_(progress), x_(std::move(x)),
          address_(log::enabled(log::Level::Debug) ? logged_address(request.url) : std::string()) {
        if (request.limits.total) total_deadline_ = Clock::now() + *request.limits.total;
    }

    util::Expected<Response> run() {
        const auto& url = request_.url;
        if (log::enabled(log::Level::Debug)) log::debug(kHttpTarget, fmt::format("http: {} {}", request_.method, address_));
        std::wstring agent = L"dunmora";
        for (const auto& h : request_.headers)
            if (_stricmp(h.name.c_str(), "User-Agent") == 0) agent = utf8_to_utf16(h.value);
        Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session.h) return util::fail("could not open a WinHTTP session: " + why(GetLastError()));
        // WinHTTP's own waits give up no later than ours.
        std::optional<std::chrono::milliseconds> bound = request_.limits.stall;
        if (request_.limits.total && (!bound || *request_.limits.total < *bound)) bound = request_.limits.total;
        if (bound) {
            const int ms = static_cast<int>(bound->count());
            WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
            // The wait for the response's headers has a limit of its own (90 s by default), which
            // the four above leave alone. A request that gave up leaves that wait to WinHTTP:
            // where closing the handle does not end it (Wine), it holds the connection and a
            // thread until this limit or the server's close.
            DWORD response = static_cast<DWORD>(ms);
            WinHttpSetOption(session.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
        }
#if defined(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#if defined(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)
        protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
        // Systems without TLS 1.3 refuse the set; they keep their own defaults then.
        WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
#endif
        Handle connection(WinHttpConnect(session.h, utf8_to_utf16(url.host).c_str(), url.port, 0));
        if (!connection.h) return util::fail(why(GetLastError()));
        const DWORD flags = url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
        Handle request(WinHttpOpenRequest(connection.h, utf8_to_utf16(request_.method).c_str(),
                                          utf8_to_utf16(url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!request.h) return util::fail(why(GetLastError()));
        if (WinHttpSetStatusCallback(request.h, on_status,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return util::fail(why(GetLastError()));
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x_.get());
        if (!WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
            return util::fail(why(GetLastError()));
        x_->self = x_;  // released by the callback when the request handle closes

        std::wstring headers;
        for (const auto& h : request_.headers) {
            if (_stricmp(h.name.c_str(), "User-Agent") == 0) continue;  // the session's agent
            headers += utf8_to_utf16(h.name) + L": " + utf8_to_utf16(h.value) + L"\r\n";
        }
        if (!headers.empty() && !WinHttpAddRequestHeaders(request.h, headers.c_str(), static_cast<DWORD>(-1L),
                                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return util::fail(why(GetLastError()));
        const auto size = static_cast<DWORD>(x_->body.size());
        if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                size ? x_->body.data() : WINHTTP_NO_REQUEST_DATA, size, size, context))
            return util::fail(why(GetLastError()));
        if (log::enabled(log::Level::Debug)) log::debug(kHttpTarget, fmt::format("http: {}: sending", address_));
        if (auto sent = step(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE); !sent) return sent.take_error();
        if (!WinHttpReceiveResponse(request.h, nullptr)) return util::fail(why(GetLastError()));
        if (auto headed = step(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE); !headed) return headed.take_error();

        DWORD status = 0;
        DWORD length = sizeof status;
        if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
            return util::fail(why(GetLastError()));
        Response response;
        response.status = static_cast<int>(status);
        const std::wstring type = query_text(request.h, WINHTTP_QUERY_CONTENT_TYPE);
        if (!type.empty()) response.content_type = desktop::windows::utf16_to_utf8(type.c_str(), static_cast<int>(type.size()));
        const std::wstring announced = query_text(request.h, WINHTTP_QUERY_CONTENT_LENGTH);
        if (!announced.empty()) {
            std::string digits;
            for (wchar_t c : announced) digits.push_back(static_cast<char>(c));
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec != std::errc() || end != digits.data() + digits.size()) {
                response.body = util::fail(kBodyError + std::string("invalid Content-Length: ") + digits);
                return response;
            }
            response.content_length = value;
        }
        if (log::enabled(log::Level::Debug)) log::debug(kHttpTarget, fmt::format("http: {}: status {}", address_, status));
        if (!request_.read_body || (progress_.head && !progress_.head(response))) return response;
        response.body = read_body(request.h, response.content_length);
        if (log::enabled(log::Level::Debug))
            log::debug(kHttpTarget, response.body ? fmt::format("http: {}: body of {} bytes", address_, response.body->size())
                                                  : fmt::format("http: {}: {}", address_, response.body.error()));
        return response;
    }

private:
    std::string why(DWORD code) const { return describe(code, request_.limits); }

    // Waits for the completion `expected` of the step just started; its number.
    util::Expected<DWORD> step(DWORD expected) {
        auto deadline = Clock::time_point::max();
        if (request_.limits.stall) deadline = Clock::now() + *request_.limits.stall;
        if (total_deadline_ && *total_deadline_ < deadline) deadline = *total_deadline_;
        std::unique_lock lock(x_->mutex);
        const bool woken = x_->wake.wait_until(lock, deadline, [&] { return x_->completed || x_->cancelled; });
        if (x_->cancelled) return util::fail(kCancelled);
        if (!woken) {
            if (log::enabled(log::Level::Debug))
                log::debug(kHttpTarget, fmt::format("http: {}: no end of {} within its limit", address_,
                                                    step_name(expected)));
            if (total_deadline_ && Clock::now() >= *total_deadline_) return util::fail(kTimedOut);
            return util::fail(stalled_error(*request_.limits.stall));
        }
        const DWORD status = *x_->completed;
        const DWORD value = x_->value;
        x_->completed.reset();
        if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return util::fail(why(value));
        if (status != expected) return util::fail("WinHTTP completed an unexpected step " + std::to_string(status));
        return value;
    }

    util::Expected<std::string> read_body(HINTERNET request, std::optional<std::uint64_t> length) {
        const auto max = request_.limits.max_body;
        if (length && *length > max) return util::fail(kBodyError + too_large_error(max));
        std::string body;
        if (length) body.reserve(static_cast<std::size_t>(*length));
        for (;;) {
            if (!WinHttpQueryDataAvailable(request, nullptr)) return util::fail(kBodyError + why(GetLastError()));
            auto available = step(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE);
            if (!available) return util::fail(kBodyError + available.error());
            if (*available == 0) break;
            const auto want = static_cast<DWORD>(std::min<std::size_t>(*available, x_->buffer.size()));
            if (!WinHttpReadData(request, x_->buffer.data(), want, nullptr))
                return util::fail(kBodyError + why(GetLastError()));
            auto got = step(WINHTTP_CALLBACK_STATUS_READ_COMPLETE);
            if (!got) return util::fail(kBodyError + got.error());
            if (*got == 0) break;
            if (body.size() + *got > max) return util::fail(kBodyError + too_large_error(max));
            body.append(x_->buffer.data(), *got);
            if (progress_.chunk) progress_.chunk(*got);
        }
        if (length && body.size() != *length) return util::fail(kBodyError + std::string("the body broke off"));
        return body;
    }

    static std::wstring query_text(HINTERNET request, DWORD what) {
        DWORD bytes = 0;
        WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                            WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                                 WINHTTP_NO_HEADER_INDEX))
            return {};
        text.resize(bytes / sizeof(wchar_t));
        return text;
    }

    const Request& request_;
    const Progress& progress_;
    std::shared_ptr<Exchange> x_;
    std::optional<Clock::time_point> total_deadline_;
    std::string address_;  // for the debug log; empty when no sink takes debug records
};

class WinHttpClient final : public HttpClient {
public:
    util::Expected<Response> send(const Request& request, CancelSignal* cancel, const Progress& progress) override {
        if (auto usable = check_request_address(request.url); !usable) return usable.take_error();
        if (cancel && cancel->cancelled()) return util::fail(kCancelled);
        auto x = std::make_shared<Exchange>();
        x->body = request.body;
        CancelSubscription subscription(cancel, [raw = x.get()] {
            {
                std::lock_guard lock(raw->mutex);
                raw->cancelled = true;
            }
            raw->wake.notify_all();
        });
        // Returning closes the request handle first: WinHTTP abandons whatever is left.
        return Driver(request, progress, x).run();
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_system_client() { return std::make_shared<WinHttpClient>(); }

}  // namespace dunmora::infra::http
