// The updater's HTTP client on Windows: WinHTTP in synchronous mode on the caller's thread,
// TLS and certificate checks from the system (never relaxed). Every wait (resolving,
// connecting, sending, each read) is bounded by the stall limit.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <vector>

#include "desktop/updater/http.hpp"
#include "desktop/windows/error_text.hpp"
#include "infra/analytics/http.hpp"

namespace dunmora::desktop::updater {
namespace {

using desktop::windows::utf8_to_utf16;

// Owns one WinHTTP handle; null means that opening failed. In get() the session, connection and
// request are declared in that order, so they close in reverse, each before the one it was opened
// from.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Takes the code as an argument, so callers read GetLastError() straight after the call that
// failed.
std::string describe(DWORD code, const GetLimits& limits) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // what Wine reports for a read that timed out
            return stalled_error(limits.stall);
        case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect: connection refused";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection broke off";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve the server's name";
        case ERROR_WINHTTP_SECURE_FAILURE: return "the server's TLS certificate or connection is not valid";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid HTTP response";
        default: return "WinHTTP error " + std::to_string(code);
    }
}

// Keeps nothing between calls: each get() opens its own session and returns the full body or an
// error, never a partial body.
class WinHttpGetter final : public HttpGetter {
public:
    util::Expected<std::string> get(std::string_view address, const GetLimits& limits, const GetEvents& events) override {
        auto url = infra::analytics::parse_absolute_url(address);
        if (!url) return url.take_error();
        if (url->scheme != "http" && url->scheme != "https")
            return util::fail("the address is not an http or https address: " + url->text);
        if (url->host.empty()) return util::fail("the address has no host: " + url->text);

        Handle session(WinHttpOpen(L"dunmora-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session.h) return util::fail(describe(GetLastError(), limits));
        const int ms = static_cast<int>(limits.stall.count());
        // The limit applies to each wait, not to the whole download, so a slow transfer that keeps
        // moving may take much longer. WinHTTP takes 0 as no limit.
        WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
#if defined(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#if defined(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)
        protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
        // Systems without TLS 1.3 refuse the set and keep their own defaults.
        WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
#endif
        Handle connection(WinHttpConnect(session.h, utf8_to_utf16(url->host).c_str(), url->port, 0));
        if (!connection.h) return util::fail(describe(GetLastError(), limits));
        const DWORD flags = url->scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
        Handle request(WinHttpOpenRequest(connection.h, L"GET", utf8_to_utf16(url->target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!request.h) return util::fail(describe(GetLastError(), limits));
        // The response is awaited only if sending worked, so the last error belongs to whichever
        // of the two calls failed.
        if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.h, nullptr))
            return util::fail(describe(GetLastError(), limits));

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return util::fail(describe(GetLastError(), limits));
        // WinHTTP follows redirects by itself under its default policy, so this is normally the
        // final response's status. Other success codes, such as 204 or 206, are refused too.
        if (status != 200) return util::fail(status_error(static_cast<int>(status)));

        // Stays empty when the server announces no length, as with a chunked response; the check
        // for a complete body is skipped then.
        std::optional<std::uint64_t> length;
        // Read as text because the numeric query yields 32 bits. The largest 64-bit number has 20
        // digits and fits; a text too long for the buffer makes the query fail and counts as no
        // length.
        wchar_t text[32] = {};
        size = sizeof text;
        if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                                WINHTTP_NO_HEADER_INDEX)) {
            std::string digits;
            for (const wchar_t* p = text; *p; ++p) digits.push_back(static_cast<char>(*p));
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The whole text must be one number: for "12x" parsing stops at the x, and a value
            // beyond 64 bits sets `ec`.
            if (ec != std::errc() || end != digits.data() + digits.size())
                return util::fail("invalid Content-Length: " + digits);
            length = value;
            // Refusing here saves the download and also bounds the reserve() below by max_bytes.
            if (value > limits.max_bytes) return util::fail(too_large_error(limits.max_bytes));
        }
        std::string body;
        if (length) body.reserve(static_cast<std::size_t>(*length));
        // Called once, before the first read, with an empty length if none was announced.
        if (events.started) events.started(length);

        std::vector<char> chunk(64 * 1024);
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(request.h, chunk.data(), static_cast<DWORD>(chunk.size()), &got))
                return util::fail(describe(GetLastError(), limits));
            if (got == 0) break;
            // Tested before appending, so the body never grows past the limit. With a limit of
            // 100000, 65536 bytes held and 40000 new ones make 105536, and the download fails.
            // This also covers responses without a length.
            if (body.size() + got > limits.max_bytes) return util::fail(too_large_error(limits.max_bytes));
            body.append(chunk.data(), got);
            // Reports the size of this read, not the running total.
            if (events.chunk) events.chunk(got);
        }
        // An early end can look like a normal one to the read loop: 700 bytes of an announced 1000
        // are caught here.
        if (length && body.size() != *length) return util::fail("the download broke off");
        return body;
    }
};

}  // namespace

std::shared_ptr<HttpGetter> make_system_getter() { return std::make_shared<WinHttpGetter>(); }

}  // namespace dunmora::desktop::updater
