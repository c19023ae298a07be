// What the updater fetches over the program's HTTP client: the manifest and the installer,
// each with a bound on its size and a limit on the time without progress, over https only
// (plain http for a server on this machine), with the download's progress reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "infra/http/client.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::updater {

struct GetEvents {
    // Once the response's header is in and accepted: the length it announces, if any.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // Every piece of the body as it arrives.
    std::function<void(std::size_t chunk_length)> chunk;
};

// The body of a 200 answer, or why there is none: an address that is not https, no
// connection, another status ("the server answered 404"), too large, stalled, cancelled
// through `cancel`.
util::Expected<std::string> fetch(infra::http::HttpClient& client, std::string_view address, std::uint64_t max_bytes,
                                  std::chrono::milliseconds stall, const GetEvents& events,
                                  infra::http::CancelSignal* cancel = nullptr);

std::string status_error(int status);

}  // namespace dunmora::desktop::updater
