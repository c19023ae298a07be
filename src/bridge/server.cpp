#include "bridge/server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/protocol.hpp"
#include "desktop/permissions.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "util/thread_name.hpp"

namespace dunmora::bridge {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kBridgeTarget = "dunmora_lib::bridge";
constexpr const char* kThreadName = "dunmora-bridge";
// A header over this limit is answered with 431, a body over the next one with 413.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kRequestBodyLimit = 64 * 1024;
// Bytes asked of the socket at a time while a WebSocket message comes in.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// What the server needs of a connection of either kind: a way to end it and the facts make_room
// chooses by. The tables refer to it weakly, so being listed does not keep it alive.
class Session {
public:
    virtual ~Session() = default;
    // Closes the connection at once; runs on the session's strand.
    virtual void shutdown() = 0;
    // Closes the connection at once to make room for a new one; runs on the session's strand.
    virtual void evict() = 0;
    // The strand of the connection. Code outside it posts here instead of calling shutdown or
    // evict directly.
    virtual net::any_io_executor executor() = 0;

    // A window's secret was presented on the connection: it is never closed to make room.
    std::atomic<bool> presented_secret{false};
    // A WebSocket client (its upgrade request read in full), rather than an HTTP request.
    bool websocket = false;
    // Chosen to be closed to make room; it goes soon.
    std::atomic<bool> evicted{false};
};

// Impl needs just the name for its weak pointers; its functions that call into the class are
// defined after it.
class WsSession;

}  // namespace

// Owned through a shared pointer because replies on their way may outlast the Server: each
// ReplyState keeps the Impl alive so that post_text can still look at the gate.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    explicit Impl(ServerOptions o) : options(std::move(o)) {}

    ServerOptions options;
    std::span<const EmbeddedFile> files;
    // The port really bound, which differs from options.port when that is 0.
    std::uint16_t port = 0;
    std::string host, origin, csp, nonce;
    // Fixed before the thread starts; sessions point into it.
    std::vector<WindowAccess> windows;
    // The .html files with the nonce in place of its placeholder, by path.
    std::map<std::string, std::string, std::less<>> pages;

    // Replies and events enter the I/O context only while the gate is open.
    std::mutex gate_mutex;
    // Goes from true to false once, in shutdown, and is not opened again.
    bool open = true;

    // Raised and lowered by Slot alone; compared with max_connections on accept and watched by
    // shutdown until it reaches 0.
    std::atomic<std::size_t> live{0};
    std::atomic<bool> cap_reached{false};  // logged once
    // Numbers rise with each accepted connection, so walking the sessions map by key meets the
    // oldest first.
    std::atomic<std::uint64_t> next_id{1};
    mutable std::mutex sessions_mutex;
    std::map<std::uint64_t, std::weak_ptr<Session>> sessions;   // every connection
    // A part of `sessions`: an entry goes as soon as its connection starts to close, while the one
    // in `sessions` stays until the session is destroyed.
    std::map<std::uint64_t, std::weak_ptr<WsSession>> clients;  // authenticated "/ipc" clients

    // Destroyed first (declared last but for the objects that use it): pending handlers
    // release their sessions while the tables above still exist.
    net::io_context ioc{1};
    // Filled in start. Declared after ioc, so it is destroyed before the context it belongs to.
    std::optional<tcp::acceptor> acceptor;
    std::optional<net::steady_timer> retry_timer;
    std::thread thread;

    // The window whose secret was presented; every secret is compared in full.
    const WindowAccess* window_for_secret(std::string_view presented) const {
        const WindowAccess* found = nullptr;
        // The comparison stands before the test of `found`, so it runs for later windows too; the
        // other way round, the time taken would show which window matched.
        for (const auto& w : windows)
            if (same_secret(presented, w.secret) && !found) found = &w;
        return found;
    }
    const WindowAccess* window_for_label(std::string_view label) const {
        for (const auto& w : windows)
            if (w.label == label) return &w;
        return nullptr;
    }
    void post_channel(const std::weak_ptr<WsSession>& target, std::uint64_t id, std::string_view message_json) {
        // The text is built on the caller's thread; the strand just queues it.
        post_text(target, std::make_shared<const std::string>(channel_text(id, message_json)));
    }

    // The connection keeps its number (the order of acceptance) when its HTTP session
    // becomes a WebSocket one.
    void add_session(std::uint64_t id, std::weak_ptr<Session> s) {
        std::lock_guard lock(sessions_mutex);
        // An upgraded connection overwrites the entry of its HttpSession here. A plain emplace
        // would keep the old pointer, and make_room and shutdown would not find the WebSocket
        // session.
        sessions.insert_or_assign(id, std::move(s));
    }
    void remove_session(std::uint64_t id) {
        std::lock_guard lock(sessions_mutex);
        // Erasing a number that is not in a table does nothing, so a connection that never
        // authenticated, or has left `clients` already, needs no special case.
        sessions.erase(id);
        clients.erase(id);
    }
    void add_client(std::uint64_t id, std::weak_ptr<WsSession> s) {
        std::lock_guard lock(sessions_mutex);
        clients.emplace(id, std::move(s));
    }
    void remove_client(std::uint64_t id) {
        std::lock_guard lock(sessions_mutex);
        clients.erase(id);
    }

    void post_text(const std::weak_ptr<WsSession>& target, std::shared_ptr<const std::string> text);
    void broadcast(std::string_view event, std::string_view payload_json);
    bool make_room();
    void do_accept();
    void shutdown();
};

namespace {

using Impl = Server::Impl;

// One counted connection; the count drops when the slot goes.
class Slot {
public:
    // Counts at once, in the constructor, so the next accept already sees this connection in
    // `live`.
    explicit Slot(Impl* impl) : impl_(impl) { ++impl_->live; }
    // The source is left with a null pointer and its destructor then counts nothing. An upgrade
    // moves the slot twice, and the connection still counts as one throughout.
    Slot(Slot&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
        if (impl_) --impl_->live;
    }

private:
    Impl* impl_;
};

// Call this before setting headers of a particular response: set replaces an earlier value, which
// is how serve_generated puts its own policy in place of the common one.
template <class Body>
void add_common_headers(http::response<Body>& res, const Impl& impl) {
    res.set(http::field::server, "dunmora");
    res.set("Content-Security-Policy", impl.csp);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-store");
}

// ---------------------------------------------------------------------------------------
// "/ipc"

class WsSession final : public Session, public std::enable_shared_from_this<WsSession> {
public:
    // `window` and `subprotocol` are set when the secret came as the subprotocol.
    WsSession(Impl& impl, std::uint64_t id, tcp::socket socket, Slot slot, const WindowAccess* window,
              std::optional<std::string> subprotocol)
        : impl_(impl),
          id_(id),
          ws_(std::move(socket)),
          slot_(std::move(slot)),
          window_(window),
          subprotocol_(std::move(subprotocol)),
          hello_timer_(ws_.get_executor()) {
        // Set before the handshake, so make_room already spares a connection whose secret came
        // with the upgrade request.
        presented_secret = window != nullptr;
        websocket = true;
    }

    // The body runs before slot_ is destroyed, so the table entry is gone by the time `live`
    // drops.
    ~WsSession() override { impl_.remove_session(id_); }

    net::any_io_executor executor() override { return ws_.get_executor(); }

    void start(http::request<http::string_body> request) {
        impl_.add_session(id_, weak_from_this());
        // The timer of the TCP stream is turned off because the WebSocket stream keeps its own
        // timeouts, set below.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = 30s;
        timeout.idle_timeout = 60s;  // pinged at half of it; a dead peer is dropped
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        // The token the client offered is sent back as the chosen subprotocol, since a browser
        // that offered some expects one of them in the answer.
        ws_.set_option(websocket::stream_base::decorator([protocol = subprotocol_](websocket::response_type& res) {
            res.set(http::field::server, "dunmora");
            if (protocol) res.set(http::field::sec_websocket_protocol, *protocol);
        }));
        // Until a window is known the bound is that of a hello. This hard bound ends the
        // connection; the softer one in message_limit leads to an error reply where an id is
        // found.
        ws_.read_message_max(window_ ? discard_limit(*window_) : kHelloMessageBytes);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    // The server stops: what is queued by now (the last replies and channel messages, such
    // as those of a command after which the program ends) is written first, then the
    // connection closes; the server's shutdown bounds the wait.
    void shutdown() override {
        // Messages posted to the strand before this call have joined the queue by now. on_write
        // closes the connection when the last of them is out.
        draining_ = true;
        if (!writing_) close_now();
    }

    // Unlike shutdown this does not wait for the queue.
    void evict() override { close_now(); }

    // Queues a message; on the strand.
    void send(std::shared_ptr<const std::string> text) {
        if (closing_) return;
        // The message being written is still at the front of the queue, so it counts too. A single
        // text longer than max_queued_bytes ends the connection even when nothing waits: 0 + size
        // is already over.
        if (queue_.size() >= impl_.options.max_queued_messages ||
            queued_bytes_ + text->size() > impl_.options.max_queued_bytes) {
            log::warn(kBridgeTarget, fmt::format("ipc client dropped: {} messages ({} bytes) wait unread", queue_.size(),
                                           queued_bytes_));
            close_now();
            return;
        }
        queued_bytes_ += text->size();
        queue_.push_back(std::move(text));
        // The stream takes one write at a time; while one runs, on_write picks up the new message.
        if (!writing_) write_next();
    }

private:
    void on_accept(beast::error_code ec) {
        // No further operation is started, so the session is destroyed once this handler has
        // returned.
        if (ec) {
            log::warn(kBridgeTarget, fmt::format("ipc handshake failed: {}", ec.message()));
            return;
        }
        if (window_) {
            authenticate(window_);
        } else {
            hello_timer_.expires_after(impl_.options.hello_timeout);
            // Held weakly, so a connection that ends early is not kept until the timer runs out.
            // The test of authenticated_ covers a timer that had already expired when authenticate
            // cancelled it.
            hello_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
                auto self = weak.lock();
                if (ec || !self || self->authenticated_) return;
                log::warn(kBridgeTarget, "ipc client refused: no hello in time");
                self->close_now();
            });
        }
        read_next();
    }

    // The most a message of the window may have before the connection ends: a few times its
    // limit (the part past the limit is read and dropped).
    static std::size_t discard_limit(const WindowAccess& window) {
        const std::size_t limit = window.max_message_bytes;
        // Dividing first keeps the product from overflowing: a huge limit gives SIZE_MAX instead
        // of wrapping round to a small number.
        return limit > SIZE_MAX / kOversizedMessageFactor ? SIZE_MAX : limit * kOversizedMessageFactor;
    }
    std::size_t message_limit() const {
        // The limit changes in authenticate, which runs before the first read or between two
        // messages, so it stays the same while one message comes in.
        return authenticated_ ? window_->max_message_bytes : kHelloMessageBytes;
    }

    // Runs at most once for a connection, from on_accept or from its first good hello. window_
    // must be set before add_client, because from then on other threads may find the session and
    // read its label.
    void authenticate(const WindowAccess* window) {
        window_ = window;
        ws_.read_message_max(discard_limit(*window));
        authenticated_ = true;
        presented_secret = true;
        hello_timer_.cancel();
        impl_.add_client(id_, weak_from_this());
    }

    // A message comes in piece by piece. Up to the limit it is kept whole in `buffer_`; past
    // it only its first kOversizedPrefixBytes are kept (`prefix_`) and the rest is dropped as it
    // arrives.
    void read_next() {
        // One byte more than the limit leaves is asked for, so an overrun shows without much being
        // buffered: with a limit of 100 and 40 bytes read, room is 61 and a count of 101 tells.
        // Below the limit the count cannot exceed it, so the subtraction does not wrap and room is
        // at least 1.
        const std::size_t room = oversized_ ? kReadChunkBytes
                                            : std::min(kReadChunkBytes, message_limit() - message_bytes_ + 1);
        ws_.async_read_some(buffer_, room, [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
            self->on_read(ec, bytes);
        });
    }

    void on_read(beast::error_code ec, std::size_t bytes) {
        if (ec) {
            if (ec == websocket::error::message_too_big)
                log::warn(kBridgeTarget, fmt::format("ipc client dropped: a message over {} bytes", ws_.read_message_max()));
            return;  // closed (by the peer, a failure or shutdown); the session ends here
        }
        // Dropped bytes are counted as well; the error reply names the full size.
        message_bytes_ += bytes;
        // The step that crosses the limit. What was buffered shrinks to the prefix and its memory
        // is given back; later pieces take the branch below.
        if (!oversized_ && message_bytes_ > message_limit()) {
            oversized_ = true;
            prefix_ = beast::buffers_to_string(beast::buffers_prefix(kOversizedPrefixBytes, buffer_.data()));
            buffer_.consume(buffer_.size());
            buffer_.shrink_to_fit();
        } else if (oversized_) {
            // A first piece may have been shorter than the prefix, when the limit is small, so
            // later ones fill it up.
            if (prefix_.size() < kOversizedPrefixBytes)
                prefix_ += beast::buffers_to_string(
                    beast::buffers_prefix(kOversizedPrefixBytes - prefix_.size(), buffer_.data()));
            buffer_.consume(buffer_.size());
        }
        // The id is looked for once, when the prefix is full or the message has ended. It is then
        // either stored or the connection is refused, so this block is not entered again for the
        // same message.
        if (oversized_ && !oversized_id_ && (prefix_.size() >= kOversizedPrefixBytes || ws_.is_message_done())) {
            // Before authentication, or in a binary message, no id is looked for, and the overrun
            // ends the connection.
            if (authenticated_ && ws_.got_text()) oversized_id_ = invoke_id_in_prefix(prefix_);
            if (!oversized_id_) {
                log::warn(kBridgeTarget, fmt::format("ipc client dropped: a message over {} bytes without an invoke id",
                                               message_limit()));
                refuse(websocket::close_code::too_big);
                return;
            }
        }
        if (!ws_.is_message_done()) return read_next();

        // Both the count and the flag are reset before the next read, which works out its room
        // from them.
        const std::size_t size = std::exchange(message_bytes_, 0);
        if (std::exchange(oversized_, false)) {
            // Set for certain: the message is done, so the block above has either stored an id or
            // returned.
            const json::Value id = std::move(*oversized_id_);
            oversized_id_.reset();
            prefix_.clear();
            prefix_.shrink_to_fit();
            log::warn(kBridgeTarget, fmt::format("ipc: refused a message of {} bytes from window {}: its limit is {} bytes", size,
                                           window_->label, window_->max_message_bytes));
            // To the page this is an ordinary failed reply, and the connection stays open for
            // further messages.
            send(std::make_shared<const std::string>(reply_text(
                id, util::fail(oversized_message_error(size, window_->label, window_->max_message_bytes)))));
            // send closes the connection when the queue is over its bounds; reading on would then
            // be pointless.
            if (!closing_) read_next();
            return;
        }
        if (!ws_.got_text()) {
            log::warn(kBridgeTarget, "ipc client refused: a binary message");
            refuse(websocket::close_code::unknown_data);
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        // Emptied before the next read, since the buffer appends and the next message would
        // otherwise follow this one.
        buffer_.consume(buffer_.size());
        handle(text);
        // handle may have refused the client. Without a new read the chain ends here, and the
        // session goes with its last pending handler.
        if (!closing_) read_next();
    }

    void handle(const std::string& text) {
        auto message = parse_client_message(text);
        if (auto* hello = std::get_if<HelloMessage>(&message)) {
            // Results point into impl_.windows, so comparing pointers below compares windows.
            const WindowAccess* window = impl_.window_for_secret(hello->secret);
            // A client stays the window it first said it was.
            if (!window || (authenticated_ && window != window_)) {
                log::warn(kBridgeTarget, "ipc client refused: wrong secret");
                refuse(websocket::close_code::policy_error);
            } else {
                // A repeated hello with the same secret is accepted and may still bring the first
                // viewport, but does not authenticate again.
                if (!authenticated_) authenticate(window);
                if (hello->viewport && !viewport_taken_) report_viewport(*hello->viewport);
            }
            return;
        }
        // Placed before the handling of bad messages, so a client without a secret gets no error
        // replies, even for an invoke with a readable id.
        if (!authenticated_) {
            log::warn(kBridgeTarget, "ipc client refused: the first message is not a hello");
            refuse(websocket::close_code::policy_error);
            return;
        }
        if (auto* bad = std::get_if<BadMessage>(&message)) {
            log::warn(kBridgeTarget, fmt::format("ipc: ignored a message: {}", bad->reason));
            if (bad->id)
                send(std::make_shared<const std::string>(
                    reply_text(*bad->id, util::fail("invalid message: " + bad->reason))));
            return;
        }
        // Hello and bad messages have returned above, so the variant holds an invoke.
        invoke(std::get<InvokeMessage>(std::move(message)));
    }

    void invoke(InvokeMessage message);

    // The first viewport of the connection, for its window.
    void report_viewport(PageViewport viewport) {
        // Marked even when no callback is set; later viewports of this connection are then ignored
        // without reaching the UI thread.
        viewport_taken_ = true;
        if (!impl_.options.on_viewport) return;
        // The callback, the label and the sizes are copied, because the session may be gone when
        // the UI thread runs this.
        impl_.options.post_to_ui([report = impl_.options.on_viewport, label = window_->label, viewport] {
            report(label, viewport);
        });
    }

public:
    // Needs an authenticated session, as window_ may be null before. Sessions taken from `clients`
    // meet this, and their window_ no longer changes, so other threads may call it.
    const std::string& window_label() const { return window_->label; }

private:

    // Needs a message in the queue and no write under way. on_write calls it again while messages
    // wait, so one send can set off a whole run of writes.
    void write_next() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(*queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        writing_ = false;
        if (ec) {
            // During shutdown a failed write ends the wait for the queue, as the rest cannot be
            // sent either.
            if (draining_) close_now();
            return;
        }
        if (queue_.empty()) return;  // cleared by close_now
        // The bytes leave the count when the write is done, not when it starts, so the bound
        // covers text still on its way out.
        queued_bytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty() && !closing_) write_next();
        else if (draining_) close_now();
    }

    // A close frame with the code, then the end; used before anything was sent.
    void refuse(websocket::close_code code) {
        // A connection already closing keeps its first reason.
        if (closing_) return;
        closing_ = true;
        hello_timer_.cancel();
        impl_.remove_client(id_);
        // With a write under way the socket is closed outright and the client sees no code.
        if (writing_) {
            close_now();
            return;
        }
        ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
    }

    void close_now() {
        // Set first, so a send that is still posted to the strand finds the session closing and
        // drops its text. The function may run more than once: each step does nothing the second
        // time, and socket errors are ignored.
        closing_ = true;
        hello_timer_.cancel();
        impl_.remove_client(id_);
        queue_.clear();
        queued_bytes_ = 0;
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // Ends the pending read and write with an error; their handlers then return and let go of
        // the session.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    Impl& impl_;
    std::uint64_t id_;
    websocket::stream<beast::tcp_stream> ws_;
    Slot slot_;
    // Null until a secret is matched. Points into impl_.windows, which must not be changed after
    // start.
    const WindowAccess* window_;
    std::optional<std::string> subprotocol_;
    // Built from the executor of ws_, so it must stay declared after it; its handler therefore
    // runs on the same strand.
    net::steady_timer hello_timer_;
    beast::flat_buffer buffer_;
    // The message being read: its bytes so far, and whether it is over the limit, with the
    // first bytes kept of it and the invoke id found in them.
    std::size_t message_bytes_ = 0;
    bool oversized_ = false;
    std::string prefix_;
    std::optional<json::Value> oversized_id_;
    // The texts are shared and constant: a broadcast puts one string into the queues of several
    // clients.
    std::deque<std::shared_ptr<const std::string>> queue_;
    // The sum of the sizes in queue_, kept in step by send, on_write and close_now.
    std::size_t queued_bytes_ = 0;
    bool authenticated_ = false;
    bool viewport_taken_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool draining_ = false;  // the server stops: close once the queue is written
};

// The reply channel of one invocation: the first answer goes back to the page; an
// invocation whose every copy of the reply is dropped unanswered is answered with an error.
class ReplyState {
public:
    // The session is held weakly, so a slow command does not keep a closed connection counted; its
    // answer is then dropped in post_text.
    ReplyState(std::shared_ptr<Impl> impl, std::weak_ptr<WsSession> session, json::Value id, std::string command)
        : impl_(std::move(impl)), session_(std::move(session)), id_(std::move(id)), command_(std::move(command)) {}
    ~ReplyState() {
        // exchange returns the old value, so one caller alone sees false, even when two threads
        // answer at once. Here that means nobody answered before the last copy went.
        if (!done_.exchange(true))
            deliver(util::fail(fmt::format("command {} ended without a reply", command_)));
    }
    void answer(util::Expected<json::Value> result) {
        // A second answer is dropped without a word, so a handler that replies and then throws
        // sends just its reply.
        if (done_.exchange(true)) return;
        deliver(result);
    }
    bool answered() const { return done_; }

private:
    void deliver(const util::Expected<json::Value>& result) {
        impl_->post_text(session_, std::make_shared<const std::string>(reply_text(id_, result)));
    }
    std::shared_ptr<Impl> impl_;
    std::weak_ptr<WsSession> session_;
    json::Value id_;
    std::string command_;
    std::atomic<bool> done_{false};
};

// Runs on the strand but does not wait for the command: the work is posted to the UI thread and
// the answer comes back as a message of its own. Several invokes can be open at once, told apart
// by their id.
void WsSession::invoke(InvokeMessage message) {
    auto state = std::make_shared<ReplyState>(impl_.shared_from_this(), weak_from_this(), message.id, message.command);
    ipc::Invocation invocation{message.command, ipc::Payload(std::move(message.args)),
                               [state](util::Expected<json::Value> result) { state->answer(std::move(result)); },
                               window_->label, nullptr};
    // Channels are this connection's own: a message on one goes back only to the caller.
    invocation.send_channel = [impl = std::weak_ptr<Impl>(impl_.shared_from_this()), session = weak_from_this()](
                                  std::string_view ref, std::string message_json) -> bool {
        const auto id = parse_channel_ref(ref);
        auto server = impl.lock();
        if (!id || !server || session.expired()) return false;
        server->post_channel(session, *id, message_json);
        // Says that the message was handed on, not that it arrived: the gate may be closed or the
        // connection may end first.
        return true;
    };
    impl_.options.post_to_ui([impl = impl_.shared_from_this(), invocation = std::move(invocation), state]() mutable {
        // Copied before dispatch, because a handler may move out of the invocation and both are
        // needed afterwards, in the catch block and for an unknown command.
        const ipc::Reply reply = invocation.reply;
        const std::string command = invocation.command;
        bool handled = false;
        try {
            if (command.starts_with(desktop::kPluginCommandPrefix)) {
                // Plugin commands go through the gate, whatever the handler below would do.
                if (impl->options.plugins) {
                    handled = impl->options.plugins->dispatch(invocation);
                } else {
                    // A router with no plugins gets the command, so a plugin command does not fall
                    // through to options.dispatch.
                    desktop::PluginRouter none;
                    handled = none.dispatch(invocation);
                }
            } else if (auto allowed = desktop::check_own_command(command, invocation.window); !allowed) {
                reply(allowed.take_error());
                // The refusal has been sent; this keeps the "not found" answer below from being
                // tried as well.
                handled = true;
            } else {
                handled = impl->options.dispatch(invocation);
            }
        } catch (...) {
            // The exception stops here, so the loop of the UI thread does not see it; the page
            // gets its text as an error.
            const auto info = log::describe_exception(std::current_exception());
            const std::string text = info.message.value_or("unknown failure");
            log::error(kBridgeTarget, fmt::format("ipc command {} failed: {}", command, text));
            if (!state->answered()) reply(util::fail(ipc::failed_text(command, text)));
            return;
        }
        // False means that no handler knew the command. One that returns true and drops its reply
        // unanswered is covered by the destructor of ReplyState.
        if (!handled) reply(util::fail(ipc::not_found_text(command)));
    });
}

// ---------------------------------------------------------------------------------------
// HTTP

class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession> {
public:
    // Taking the number and the slot here makes the connection counted and ordered before anything
    // is read from it.
    HttpSession(Impl& impl, tcp::socket socket) : impl_(impl), id_(impl.next_id++), stream_(std::move(socket)), slot_(&impl) {}
    ~HttpSession() override {
        // After an upgrade the entry under this number belongs to the WsSession, and removing it
        // would hide that session from shutdown.
        if (!upgraded_) impl_.remove_session(id_);
    }

    net::any_io_executor executor() override { return stream_.get_executor(); }

    void run() {
        impl_.add_session(id_, weak_from_this());
        // run is called from the accept handler, which is not on the strand of this connection, so
        // the first read is started through it.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_next(); });
    }

    void shutdown() override {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    void evict() override {
        // The call is posted, and an upgrade may come in between. The connection is a WebSocket
        // one by then and is left alone.
        if (!upgraded_) shutdown();
    }

private:
    void read_next() {
        // A parser reads one message, so each request gets a fresh one. buffer_ is kept, as it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kRequestBodyLimit);
        // Counts from here for each request, so a kept-alive connection that stays idle this long
        // is closed too.
        stream_.expires_after(impl_.options.request_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream) return shutdown();
        // The version is given as 11, HTTP/1.1, because no complete request exists to take it
        // from.
        if (ec == http::error::body_limit) return refuse(413, "request body too large", 11);
        if (ec == http::error::header_limit) return refuse(431, "request header too large", 11);
        // A timeout or a closed socket leaves nobody to answer; returning drops the last pointer
        // to the session.
        if (ec == beast::error::timeout || ec == net::error::operation_aborted) return;
        if (ec) return refuse(400, "malformed request", 11);

        auto request = parser_->release();
        RequestFacts facts;
        facts.method = request.method_string();
        facts.target = request.target();
        if (auto it = request.find(http::field::host); it != request.end()) facts.host = it->value();
        if (auto it = request.find(http::field::origin); it != request.end()) facts.origin = it->value();
        facts.websocket_upgrade = websocket::is_upgrade(request);
        // One place decides on method, target, host and origin, using the port really bound. Each
        // route ends in an answer or an upgrade, so a request is not handled twice.
        const auto decision = decide_request(facts, impl_.port);
        switch (decision.route) {
            case Route::Refuse:
                log::warn(kBridgeTarget, fmt::format("http request refused ({}): {}", decision.status, decision.reason));
                return refuse(decision.status, decision.reason, request.version());
            case Route::WebSocket: return upgrade(std::move(request));
            case Route::Asset: return serve(request);
        }
    }

    void upgrade(http::request<http::string_body> request) {
        const auto header = request[http::field::sec_websocket_protocol];
        SubprotocolChoice choice;
        const WindowAccess* window = nullptr;
        // Each secret is tried even after a match. The first match fixes window and choice; until
        // then only the fact that something was offered is remembered.
        for (const auto& w : impl_.windows) {
            auto c = choose_subprotocol(header, w.secret);
            if (c.secret_token && !window) {
                window = &w;
                choice = std::move(c);
            } else if (!window) {
                choice.offered = c.offered;
            }
        }
        // An offer that fits no window is refused before the upgrade. With no offer the upgrade
        // goes on with a null window, and the secret must come in a hello.
        if (choice.offered && !choice.secret_token) {
            log::warn(kBridgeTarget, "ipc client refused: wrong secret");
            return refuse(403, "wrong secret", request.version());
        }
        stream_.expires_never();
        // The number, the socket and the slot move over together, so to the server it stays the
        // same connection: counted once and with its old place in the order.
        auto session = std::make_shared<WsSession>(impl_, id_, stream_.release_socket(), std::move(slot_), window,
                                                   std::move(choice.secret_token));
        // Must be set before this session is destroyed, or its destructor would remove the entry
        // that start makes next.
        upgraded_ = true;
        session->start(std::move(request));
    }

    void serve(const http::request<http::string_body>& request) {
        const std::string_view target(request.target().data(), request.target().size());
        // Routes come before assets, in their given order: the first one with a matching prefix
        // wins and hides a file of the same path.
        for (const auto& route : impl_.options.routes)
            if (route.make && target.starts_with(route.prefix)) return serve_generated(request, target, route);
        const Asset* asset = find_asset(impl_.files, request.target());
        // The list of script hashes is input for the security policy, and a request for it is
        // answered as if it did not exist.
        if (!asset || asset->path == kScriptHashesFile)
            return respond_text(http::status::not_found, "Not Found\n", request.version(), request.keep_alive());
        std::string_view bytes = asset->bytes;
        // An HTML file is sent from its prepared copy, whose nonce matches the one in the policy
        // header.
        if (auto page = impl_.pages.find(asset->path); page != impl_.pages.end()) bytes = page->second;
        // The body is a view into bytes held for the whole run, so a file is sent without being
        // copied.
        auto res = std::make_shared<http::response<http::span_body<const char>>>(http::status::ok, request.version());
        add_common_headers(*res, impl_);
        res->set(http::field::content_type, asset->content_type);
        res->keep_alive(request.keep_alive());
        // HEAD gets the length that GET would have, and no body.
        if (request.method() == http::verb::head) {
            res->content_length(bytes.size());
        } else {
            res->body() = {bytes.data(), bytes.size()};
            res->prepare_payload();
        }
        write(res);
    }

    void serve_generated(const http::request<http::string_body>& request, std::string_view target,
                         const PageRoute& route) {
        auto page = route.make(target, impl_.port);
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(page.status),
                                                                       request.version());
        add_common_headers(*res, impl_);
        // Replaces the policy from add_common_headers when the page brings its own.
        res->set("Content-Security-Policy", page.content_security_policy.empty() ? impl_.csp : page.content_security_policy);
        res->set(http::field::content_type, page.content_type);
        res->keep_alive(request.keep_alive());
        if (request.method() == http::verb::head) {
            res->content_length(page.body.size());
        } else {
            res->body() = std::move(page.body);
            res->prepare_payload();
        }
        write(res);
    }

    // The client sees just the status, such as "403 Forbidden"; the reason is not sent. The
    // connection is not kept alive, so write closes it afterwards.
    void refuse(unsigned status, std::string_view reason, unsigned version) {
        (void)reason;
        respond_text(static_cast<http::status>(status),
                     fmt::format("{} {}\n", status, http::obsolete_reason(static_cast<http::status>(status))), version,
                     false);
    }

    void respond_text(http::status status, std::string body, unsigned version, bool keep_alive) {
        auto res = std::make_shared<http::response<http::string_body>>(status, version);
        add_common_headers(*res, impl_);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->keep_alive(keep_alive);
        res->body() = std::move(body);
        res->prepare_payload();
        write(res);
    }

    // The lambda holds the response, since the stream reads from it until the write has ended.
    // Then the session either closes, when the response is not keep-alive, or reads the next
    // request.
    template <class Response>
    void write(std::shared_ptr<Response> res) {
        stream_.expires_after(impl_.options.request_timeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (res->need_eof()) return self->shutdown();
            self->read_next();
        });
    }

    Impl& impl_;
    std::uint64_t id_;
    beast::tcp_stream stream_;
    // Empty after an upgrade, when the WebSocket session does the counting.
    Slot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool upgraded_ = false;  // the connection is a WebSocket session's now
};

}  // namespace

// ---------------------------------------------------------------------------------------

void Server::Impl::post_text(const std::weak_ptr<WsSession>& target, std::shared_ptr<const std::string> text) {
    // Held across the post, so once shutdown has closed the gate no further text can slip in
    // behind its own work.
    std::lock_guard lock(gate_mutex);
    if (!open) return;
    auto session = target.lock();
    if (!session) return;
    // Callable from other threads: the session is touched on its strand alone, and texts posted
    // one after another are queued in that order.
    net::post(session->executor(), [session, text = std::move(text)]() mutable { session->send(std::move(text)); });
}

void Server::Impl::broadcast(std::string_view event, std::string_view payload_json) {
    // Built once and shared, however many clients there are.
    auto text = std::make_shared<const std::string>(event_text(event, payload_json));
    std::vector<std::shared_ptr<WsSession>> targets;
    {
        // This lock is released before the gate is taken, so the two are not nested here. A client
        // that closes in between ignores the text in send.
        std::lock_guard lock(sessions_mutex);
        targets.reserve(clients.size());
        for (const auto& [id, weak] : clients)
            if (auto s = weak.lock()) targets.push_back(std::move(s));
    }
    {
        std::lock_guard lock(gate_mutex);
        if (!open) return;
        for (auto& s : targets) net::post(s->executor(), [s, text] { s->send(text); });
    }
}

// At the cap, the oldest connection that has not presented a secret is closed for the new
// one: a client that holds connections open without a secret cannot lock the pages out. HTTP
// connections go before WebSocket clients awaiting their hello, so that a page that has
// made its upgrade has the time to say its hello while others keep connecting. A connection
// that has presented a secret is never closed for this; when every one has, the new one is
// refused.
bool Server::Impl::make_room() {
    std::shared_ptr<Session> oldest;
    {
        std::lock_guard lock(sessions_mutex);
        // Say 2 is a WebSocket client without a hello, 4 an HTTP connection and 5 has a secret.
        // The first pass steps over 2 and picks 4; the next call picks 2, and a third finds
        // nothing and returns false.
        for (const bool websocket : {false, true}) {
            for (const auto& [id, weak] : sessions) {  // in the order of acceptance
                auto s = weak.lock();
                if (s && s->websocket == websocket && !s->presented_secret && !s->evicted) {
                    oldest = std::move(s);
                    break;
                }
            }
            if (oldest) break;
        }
    }
    if (!oldest) return false;
    // Closing is just posted, so the session may still be listed at the next accept; the mark
    // keeps it from being chosen twice.
    oldest->evicted = true;
    if (!cap_reached.exchange(true))
        log::warn(kBridgeTarget, fmt::format("{} connections are open: for each new one the oldest without a secret is "
                                             "closed",
                                             options.max_connections));
    // The new connection does not wait for this, so `live` can stand above the cap for a moment.
    net::post(oldest->executor(), [oldest] { oldest->evict(); });
    return true;
}

void Server::Impl::do_accept() {
    // Each connection gets a strand of its own, while this handler runs directly on the context.
    // The plain `this` holds because the thread is joined before the Impl goes.
    acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        // shutdown closed the acceptor, and the chain of accepts ends here.
        if (!acceptor->is_open()) return;
        if (ec) {
            // Out of descriptors and the like: try again a little later instead of spinning.
            log::warn(kBridgeTarget, fmt::format("accept failed: {}", ec.message()));
            retry_timer->expires_after(100ms);
            retry_timer->async_wait([this](beast::error_code ec) {
                if (!ec && acceptor->is_open()) do_accept();
            });
            // Returns without the call at the end: the timer starts the next accept, and doing
            // both would leave two chains running.
            return;
        }
        if (live.load() >= options.max_connections && !make_room()) {
            log::warn(kBridgeTarget, fmt::format("connection refused: {} connections open, each with a secret", live.load()));
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            // Small messages both ways: no waiting for the peer's acknowledgement.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            // The local pointer goes at the end of the line; the handler that run starts keeps the
            // session alive.
            std::make_shared<HttpSession>(*this, std::move(socket))->run();
        }
        do_accept();
    });
}

// Blocks its caller until the thread has ended, so it must not be called on the bridge thread,
// which would wait for itself.
void Server::Impl::shutdown() {
    {
        // The gate closes first: replies posted before this are ahead of the closing of their
        // connections, later ones are dropped.
        std::lock_guard lock(gate_mutex);
        open = false;
    }
    // The acceptor and the timer belong to the I/O thread, so they are closed there and not by the
    // caller.
    net::post(ioc, [this] {
        beast::error_code ignored;
        acceptor->close(ignored);
        retry_timer->cancel();
        std::vector<std::shared_ptr<Session>> all;
        {
            std::lock_guard lock(sessions_mutex);
            for (const auto& [id, weak] : sessions)
                if (auto s = weak.lock()) all.push_back(std::move(s));
        }
        for (auto& s : all) net::post(s->executor(), [s] { s->shutdown(); });
    });
    // Each connection closes once what is queued for it is written, and its handlers finish
    // with errors; wait for them for a while (a client that does not read holds up no more).
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (live.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Handlers still pending after the wait do not run any more; they are destroyed with the
    // context and release their sessions then.
    ioc.stop();
    if (thread.joinable()) thread.join();
}

// The order matters: secrets are filled in before they are compared, the port is bound before the
// texts that contain it are made, and all of it is done before the thread starts, which is why the
// sessions can read it without a lock.
util::Expected<std::unique_ptr<Server>> Server::start(ServerOptions options) {
    if (!options.dispatch) return util::fail("bridge: no command handler");
    if (!options.post_to_ui) return util::fail("bridge: no way to reach the UI thread");
    // With no windows listed, a single main one is made from the general secret and limit.
    if (options.windows.empty())
        options.windows.push_back(WindowAccess{std::string(kMainWindow), options.secret, options.max_message_bytes});
    for (auto& w : options.windows) {
        if (w.label.empty()) return util::fail("bridge: a window without a label");
        if (w.secret.empty()) {
            auto secret = new_secret();
            if (!secret) return util::fail("bridge: no launch secret: " + secret.error());
            w.secret = std::move(*secret);
        }
        if (w.max_message_bytes == 0) w.max_message_bytes = 1;
    }
    // A secret is what tells windows apart and a label is what they are looked up by, so two alike
    // would leave the later window out of reach.
    for (std::size_t i = 0; i < options.windows.size(); ++i)
        for (std::size_t j = i + 1; j < options.windows.size(); ++j)
            if (options.windows[i].label == options.windows[j].label || options.windows[i].secret == options.windows[j].secret)
                return util::fail("bridge: two windows with the same label or secret");
    // With 0, even the first connection would meet 0 >= 0, find nothing to close and be refused.
    if (options.max_connections == 0) options.max_connections = 1;
    auto nonce = new_style_nonce();
    if (!nonce) return util::fail("bridge: no style nonce: " + nonce.error());
    auto impl = std::make_shared<Impl>(std::move(options));
    // Sessions keep pointers to these elements, so the vector stays as it is from here on.
    impl->windows = impl->options.windows;
    impl->nonce = std::move(*nonce);
    impl->files = impl->options.files.empty() ? embedded_asset_files() : impl->options.files;
    // Collected over the whole loop and used after it, as the file with the hashes may stand
    // anywhere in the list.
    std::vector<std::string> script_sources;
    for (const auto& f : impl->files) {
        if (f.path == kScriptHashesFile) script_sources = parse_script_hashes(f.bytes);
        if (auto type = content_type_for(f.path); type.starts_with("text/html"))
            impl->pages.emplace(std::string(f.path), with_nonce(f.bytes, impl->nonce));
    }

    beast::error_code ec;
    impl->acceptor.emplace(impl->ioc);
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor->open(endpoint.protocol(), ec);
    // Each step runs only if the ones before succeeded, so `ec` keeps the first error for the
    // message below.
    if (!ec) impl->acceptor->bind(endpoint, ec);
    if (!ec) impl->acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) return util::fail(fmt::format("bridge: cannot listen on 127.0.0.1:{}: {}", impl->options.port, ec.message()));
    // With port 0 the system picks a free one, which is known only now; host, origin and policy
    // are built from it.
    impl->port = impl->acceptor->local_endpoint().port();
    impl->host = expected_host(impl->port);
    impl->origin = expected_origin(impl->port);
    impl->csp = content_security_policy(impl->port, impl->nonce, script_sources);
    impl->retry_timer.emplace(impl->ioc);
    // Comes before the thread, so the context already has work when run is called and does not
    // return at once.
    impl->do_accept();

    // The raw pointer is valid because ~Server joins the thread while it still holds the Impl.
    impl->thread = log::spawn_guarded(kThreadName, [raw = impl.get()] {
        util::set_current_thread_name(kThreadName);
        // A fault in one handler is written to the fault log; the loop goes on.
        for (bool ended = false; !ended;) log::run_guarded(kThreadName, [&] {
            raw->ioc.run();
            // Reached when run returns normally, after a stop; a fault skips it, and the loop
            // calls run again.
            ended = true;
        });
    });
    log::info(kBridgeTarget, fmt::format("bridge listening on {}", impl->origin));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// May block for the wait in shutdown, about three seconds, when a client does not read.
Server::~Server() { impl_->shutdown(); }

std::uint16_t Server::port() const { return impl_->port; }
std::string Server::origin() const { return impl_->origin; }
std::string Server::page_url() const { return page_url(kMainWindow); }

std::string Server::page_url(std::string_view label, std::string_view path) const {
    // An unknown label gives an empty text. Otherwise the URL is made with the secret of that
    // window, so it should be handled like the secret itself.
    const WindowAccess* window = impl_->window_for_label(label);
    if (!window) return {};
    if (path == "/") return bridge::page_url(impl_->port, window->secret);
    return bridge::page_url(impl_->port, path, window->secret);
}

const std::string& Server::style_nonce() const { return impl_->nonce; }

void Server::broadcast_event(std::string_view event, std::string payload_json) { impl_->broadcast(event, payload_json); }

// Does the same as broadcast_event and returns the same empty status whether or not a client was
// there to get it.
util::Status Server::emit(std::string_view event, std::string payload_json) {
    impl_->broadcast(event, payload_json);
    return {};
}

// Counts HTTP connections and clients without a secret as well; ipc_clients counts the
// authenticated ones.
std::size_t Server::live_connections() const { return impl_->live.load(); }

std::size_t Server::ipc_clients() const {
    std::lock_guard lock(impl_->sessions_mutex);
    return impl_->clients.size();
}

std::size_t Server::ipc_clients(std::string_view label) const {
    // Declared outside the lock on purpose: dropping the last pointer to a session runs its
    // destructor, which takes sessions_mutex itself and would block if it were still held.
    std::vector<std::shared_ptr<WsSession>> all;
    {
        std::lock_guard lock(impl_->sessions_mutex);
        for (const auto& [id, weak] : impl_->clients)
            if (auto s = weak.lock()) all.push_back(std::move(s));
    }
    std::size_t n = 0;
    for (const auto& s : all)
        if (s->window_label() == label) ++n;
    return n;
}

}  // namespace dunmora::bridge
