// The loopback server that stands in for the web view: the front end's files over HTTP on
// 127.0.0.1 and its IPC calls and events over the WebSocket "/ipc" (messages: protocol.hpp,
// access rules: access.hpp). It runs on a thread of its own ("dunmora-bridge"); calls are
// handed to the command handler on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/assets.hpp"
#include "bridge/protocol.hpp"
#include "desktop/plugin_router.hpp"
#include "ipc/invocation.hpp"
#include "util/expected.hpp"

namespace dunmora::bridge {

// One window the program opens on the page: its label, the secret its page presents and the
// largest WebSocket message it may send. A larger message is read on and dropped, only its
// first kOversizedPrefixBytes kept: an invoke whose id they show is answered with an error
// that gives the message's size and the limit, and the connection goes on; any other ends
// the connection with close code 1009 (too big), as does a message larger than
// kOversizedMessageFactor times the limit.
struct WindowAccess {
    std::string label;
    std::string secret;  // a new random one when empty
    std::size_t max_message_bytes = 1024 * 1024;
};

inline constexpr std::string_view kMainWindow = "main";

// A page made for each request, with its own content-security policy.
struct GeneratedPage {
    unsigned status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::string content_security_policy;
};

// The GET and HEAD requests whose target starts with `prefix` are answered by `make`
// (`target` as requested, `port` the server's) instead of the built-in files. It runs on the
// server's thread and must not block.
struct PageRoute {
    std::string prefix;
    std::function<GeneratedPage(std::string_view target, std::uint16_t port)> make;
};

struct ServerOptions {
    // The command handler, for window "main" alone (the gate refuses the program's own
    // commands to every other window); it runs on the UI thread, and its reply may come from
    // any thread.
    ipc::Dispatch dispatch;
    // Runs a task on the UI thread without waiting for it.
    std::function<void(std::function<void()>)> post_to_ui;
    // The plugin commands ("plugin:NAME|COMMAND"): checked by the router's permission gate
    // and carried out by its plugins, on the UI thread. Without a router every plugin
    // command is refused by the gate.
    std::shared_ptr<const desktop::PluginRouter> plugins;
    // The windows; when empty, window "main" alone, with `secret` and `max_message_bytes`.
    std::vector<WindowAccess> windows;
    // The launch secret of window "main" when `windows` is empty; a new random one when empty.
    std::string secret;
    // A page reported its viewport in the hello that presented its window's secret (`label`:
    // that window): run on the UI thread, at most once per connection. The report is the
    // page's word, good only for fitting the window around it.
    std::function<void(const std::string& label, PageViewport viewport)> on_viewport;
    // Pages made per request, checked in order before the files.
    std::vector<PageRoute> routes;
    // 0: a port the system picks.
    std::uint16_t port = 0;
    // The files served; the program's built-in front end when empty.
    std::span<const EmbeddedFile> files;
    // Largest WebSocket message read from window "main" when `windows` is empty (see
    // WindowAccess::max_message_bytes for what happens to a larger one). Before a client has
    // presented its secret the limit is kHelloMessageBytes, and a larger message ends the
    // connection.
    std::size_t max_message_bytes = 1024 * 1024;
    // Connections open at once (HTTP and WebSocket). At the cap a new one takes the place of
    // the oldest that has not presented a secret, which is closed; when every one has, the new
    // one is closed at once.
    std::size_t max_connections = 32;
    // Messages waiting to be sent to one client; a client that lets more pile up is dropped.
    std::size_t max_queued_messages = 4096;
    std::size_t max_queued_bytes = 16 * 1024 * 1024;
    // Time a WebSocket client has to present the secret after the upgrade.
    std::chrono::milliseconds hello_timeout{10000};
    // Time for reading one HTTP request.
    std::chrono::milliseconds request_timeout{30000};
};

// Largest message a client may send before it has presented a window's secret.
inline constexpr std::size_t kHelloMessageBytes = 16 * 1024;
// Bytes kept of a message over its window's limit, to find the id of the invoke in it.
inline constexpr std::size_t kOversizedPrefixBytes = 1024;
// A message over the limit is read and dropped up to this many times the limit; past that the
// connection is closed, so that a client cannot keep one message going forever.
inline constexpr std::size_t kOversizedMessageFactor = 4;

class Server {
public:
    // Binds 127.0.0.1, starts the thread and begins accepting. Fails with the reason when the
    // options lack the handler or the UI hook, or the socket or the secret cannot be made.
    static util::Expected<std::unique_ptr<Server>> start(ServerOptions options);

    // Stops accepting, closes every connection and joins the thread.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // The page's address with window "main"'s secret in its fragment; not for the log.
    std::string page_url() const;
    // The same for the window `label` with `path` ("/", "/feedback.html"); empty for a label
    // the server does not know.
    std::string page_url(std::string_view label, std::string_view path = "/") const;
    // The nonce put in the served pages and in the policy's style-src.
    const std::string& style_nonce() const;

    // Queues the event for every connected, authenticated client and returns at once; a
    // client whose queue is full is dropped. `payload_json` is JSON text.
    void broadcast_event(std::string_view event, std::string payload_json);
    // The application's "emit an event to every window": broadcast_event; never fails.
    util::Status emit(std::string_view event, std::string payload_json);

    // Connections alive now (HTTP and WebSocket, authenticated or not).
    std::size_t live_connections() const;
    // WebSocket clients that presented the secret.
    std::size_t ipc_clients() const;
    // Those of them that are window `label`'s pages.
    std::size_t ipc_clients(std::string_view label) const;

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace dunmora::bridge
