/*
 * Turns one download into either the body of a 200 answer or a single error text. The address is
 * checked before anything is sent, then the client enforces the size and stall limits while
 * progress is passed on to the caller's events.
 */
#include "desktop/updater/http.hpp"

#include <fmt/format.h>

namespace dunmora::desktop::updater {

std::string status_error(int status) { return fmt::format("the server answered {}", status); }

util::Expected<std::string> fetch(infra::http::HttpClient& client, std::string_view address, std::uint64_t max_bytes,
                                  std::chrono::milliseconds stall, const GetEvents& events,
                                  infra::http::CancelSignal* cancel) {
    if (auto allowed = infra::http::check_update_address(address); !allowed) return allowed.take_error();
    infra::http::Request request;
    // Dereferenced without a test of its own, so it relies on the address check above having come
    // first.
    request.url = *infra::http::parse_absolute_url(address);
    request.headers = {{"User-Agent", "dunmora-updater"}};
    request.limits.max_body = max_bytes;
    request.limits.stall = stall;
    infra::http::Progress progress;
    progress.head = [&](const infra::http::Response& head) {
        // Another status sends no started event, and its error text is made after send() returns.
        if (head.status != 200) return false;
        if (head.content_length && *head.content_length > max_bytes) return true;  // refused by the client
        if (events.started) events.started(head.content_length);
        return true;
    };
    progress.chunk = events.chunk;
    auto response = client.send(request, cancel, progress);
    if (!response) return response.take_error();
    // Tested before the body, so a 404 is reported as "the server answered 404" whatever became of
    // its body.
    if (response->status != 200) return util::fail(status_error(response->status));
    if (!response->body) {
        // The updater says what it was fetching; the client's "reading a body" adds nothing.
        std::string why = response->body.error();
        if (why.starts_with(infra::http::kBodyError)) why.erase(0, std::string_view(infra::http::kBodyError).size());
        return util::fail(why);
    }
    return std::move(response->body);
}

}  // namespace dunmora::desktop::updater
