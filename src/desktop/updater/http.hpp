// Fetching the update manifest and the installer: one GET with a bound on the size, a limit
// on the time without progress, and progress reports (WinHTTP on Windows, a plain-HTTP
// client over Boost.Beast elsewhere).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop::updater {

struct GetLimits {
    std::uint64_t max_bytes = 0;
    // No byte (and no connection, no response) for this long ends the request.
    std::chrono::milliseconds stall{30000};
};

struct GetEvents {
    // Once the response's header is in and accepted: the length it announces, if any.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // Every piece of the body as it arrives.
    std::function<void(std::size_t chunk_length)> chunk;
};

class HttpGetter {
public:
    virtual ~HttpGetter() = default;
    // The body of a 200 answer, or why there is none: no connection, another status
    // ("the server answered 404"), too large, stalled.
    virtual util::Expected<std::string> get(std::string_view url, const GetLimits& limits, const GetEvents& events) = 0;
};

// The system's client: WinHTTP on Windows (system TLS and certificate checks), the Beast
// client elsewhere.
std::shared_ptr<HttpGetter> make_system_getter();

// Plain HTTP over Boost.Beast; "https" addresses fail without a request.
std::shared_ptr<HttpGetter> make_beast_getter();

// The error texts both clients give.
std::string status_error(int status);
std::string too_large_error(std::uint64_t max_bytes);
std::string stalled_error(std::chrono::milliseconds stall);

}  // namespace dunmora::desktop::updater
