#include "mcp/server.hpp"

#include <array>
#include <atomic>
#include <limits>
#include <list>
#include <thread>

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "mcp/access.hpp"
#include "mcp/transport.hpp"
#include "util/text.hpp"

namespace dunmora::mcp {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// ---------------------------------------------------------------------------------------
// Signals and progress

std::optional<std::uint16_t> ListenProgress::wait_listening(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return phase_ != Phase::Started; });
    if (phase_ == Phase::Started || phase_ == Phase::BindFailed) return std::nullopt;
    return bound_port_;
}

bool ListenProgress::wait_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return phase_ == Phase::BindFailed || phase_ == Phase::Ended; });
}

ListenProgress::Phase ListenProgress::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

void ListenProgress::set(Phase phase, std::uint16_t bound_port) {
    {
        std::lock_guard lock(mutex_);
        phase_ = phase;
        if (phase == Phase::Listening) bound_port_ = bound_port;
    }
    changed_.notify_all();
}

McpServerHandle::~McpServerHandle() {
    if (!thread) return;
    if (stop) stop->fire();
    thread->join_within(log::kThreadEndLimit);
}

McpState::McpState() : slot_(std::make_shared<Slot>()) {}

bool McpState::running() const {
    std::lock_guard lock(slot_->mutex);
    return !slot_->poisoned && slot_->handle != nullptr;
}

std::shared_ptr<McpServerHandle> McpState::handle() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->handle;
}

// ---------------------------------------------------------------------------------------
// The HTTP server

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr int kIoThreads = 4;
constexpr std::chrono::seconds kKeepAlivePeriod{15};
constexpr std::chrono::seconds kIdleConnectionLimit{120};
constexpr std::chrono::seconds kReapPeriod{60};
constexpr std::chrono::seconds kLingerLimit{3};
constexpr std::size_t kLingerBytes = 2 * kMaxBodyBytes;

class Connection;

// Everything one started server owns; kept alive by its threads until serving has ended.
struct Runtime {
    Runtime(McpApp a, std::optional<std::vector<std::string>> tools) : app(std::move(a)), allowed_tools(std::move(tools)) {}

    net::io_context ioc{kIoThreads};
    tcp::acceptor acceptor{ioc};
    net::steady_timer reaper{ioc};
    McpApp app;
    const std::optional<std::vector<std::string>> allowed_tools;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>();
    std::uint16_t port = 0;  // as bound
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards the two below
    bool serving = false;
    std::list<std::weak_ptr<Connection>> connections;
    // Connections admitted and not yet destroyed; at kMaxConnections a new one takes the
    // place of the oldest that has not presented the token, or is refused.
    std::atomic<std::size_t> open_connections{0};
    std::atomic<std::uint64_t> refused_connections{0};
    std::atomic<std::uint64_t> evicted_connections{0};

    std::shared_ptr<const McpServer> make_mcp_service() const {
        return std::make_shared<const McpServer>(app, allowed_tools);
    }
};

// Posts `work` to the runtime while it is serving; afterwards nothing is left to do.
void post_while_serving(const std::weak_ptr<Runtime>& weak, std::function<void(Runtime&)> work) {
    auto rt = weak.lock();
    if (!rt) return;
    std::lock_guard lock(rt->mutex);
    if (!rt->serving) return;
    net::post(rt->ioc, [rt, work = std::move(work)] { work(*rt); });
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The caller has counted the connection in rt->open_connections; the destructor takes it out.
    Connection(std::shared_ptr<Runtime> rt, tcp::socket socket)
        : rt_(std::move(rt)), stream_(std::move(socket)), keepalive_(stream_.get_executor()) {}
    ~Connection() { rt_->open_connections.fetch_sub(1, std::memory_order_relaxed); }

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

    // The server stops: the check runs on the connection's strand.
    void stop_if_idle_later() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->stop_if_idle(); });
    }

    // Asked on the connection's strand when the server stops: an idle connection closes.
    void stop_if_idle() {
        if (idle_) close();
    }

    // A request of the connection has presented the token: it is never closed to make room.
    bool presented_token() const { return presented_token_; }
    // Chooses the connection to be closed to make room; false when it was chosen already.
    bool choose_for_eviction() { return !evicted_.exchange(true); }
    // Closes it on its strand, unless a request with the token came first.
    void evict_later() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (!self->presented_token_) self->close();
        });
    }

    // The session of the event stream has ended: the stream is finished and closed.
    void end_stream() {
        if (!streaming_ || stream_over_) return;
        stream_over_ = true;
        keepalive_.cancel();
        pending_final_chunk_ = true;
        if (!writing_) write_final_chunk();
    }

private:
    void read_header() {
        if (rt_->stopping) return close();
        idle_ = true;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The announced length is judged after the access check, so the header read itself
        // must not refuse it.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(kIdleConnectionLimit);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        idle_ = false;
        if (ec || closed_) return close();
        const auto& req = parser_->get();
        // The access check comes first, for every path and method; the body stays unread.
        // The token is the one the engine published: no engine round trip per request.
        const std::string expected = rt_->app.mcp_token();
        std::optional<std::string_view> authorization;
        if (const auto it = req.find(http::field::authorization); it != req.end())
            authorization = std::string_view(it->value().data(), it->value().size());
        if (!bearer_admits(authorization, expected)) {
            TransportReply refused;
            refused.status = http::status::unauthorized;
            refused.body = std::string(kUnauthorizedBody);
            return write(refused, req.version(), false);
        }
        presented_token_ = true;
        if (const auto length = parser_->content_length(); length && *length > kMaxBodyBytes)
            return write(too_large(), req.version(), false);
        parser_->body_limit(kMaxBodyBytes);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_body(e); });
    }

    static TransportReply too_large() {
        TransportReply r;
        r.status = http::status::payload_too_large;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "Payload Too Large";
        return r;
    }

    void on_body(beast::error_code ec) {
        if (ec == http::error::body_limit) return write(too_large(), parser_->get().version(), false);
        if (ec) return close();
        HttpRequest req = parser_->release();
        TransportContext ctx{rt_->sessions.get(), [rt = rt_] { return rt->make_mcp_service(); }, rt_->port};
        TransportReply reply = route(ctx, req);
        if (reply.stream) return open_stream(std::move(reply.stream), req.version());
        write(reply, req.version(), req.keep_alive() && !rt_->stopping);
    }

    void write(const TransportReply& reply, unsigned version, bool keep_alive) {
        auto res = std::make_shared<http::response<http::string_body>>(reply.status, version);
        if (!reply.content_type.empty()) res->set(http::field::content_type, reply.content_type);
        if (!reply.session_id.empty()) res->set(kSessionHeader, reply.session_id);
        if (!reply.allow.empty()) res->set(http::field::allow, reply.allow);
        res->body() = reply.body;
        res->keep_alive(keep_alive);
        res->prepare_payload();
        stream_.expires_after(kIdleConnectionLimit);
        http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            if (!keep_alive) return self->linger();
            self->read_header();
        });
    }

    // The server's event stream of a session: only keep-alive comments travel on it.
    void open_stream(std::shared_ptr<Session> session, unsigned version) {
        streaming_ = true;
        session_ = std::move(session);
        rt_->sessions->stream_opened(session_);
        stream_.expires_never();
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
        res->set(http::field::content_type, "text/event-stream");
        res->set(http::field::cache_control, "no-cache");
        // The connection ends with the stream: said in the header, so that a client does not
        // take it back into its pool and send its next request into the closing socket.
        res->keep_alive(false);
        res->chunked(true);
        auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        writing_ = true;
        http::async_write_header(stream_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->close();
            std::weak_ptr<Connection> weak = self;
            auto executor = self->stream_.get_executor();
            const bool live = self->session_->add_stream([weak, executor] {
                net::post(executor, [weak] {
                    if (auto c = weak.lock()) c->end_stream();
                });
            });
            if (!live) return self->end_stream();
            self->watch_peer();
            self->schedule_keepalive();
        });
    }

    // A read that ends when the client goes away.
    void watch_peer() {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code) {
            // Data or an error: the client has nothing to say on an event stream, so either
            // way the stream is over.
            if (!self->stream_over_) {
                self->stream_over_ = true;
                self->keepalive_.cancel();
                self->close();
            }
        });
    }

    void schedule_keepalive() {
        keepalive_.expires_after(kKeepAlivePeriod);
        keepalive_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->stream_over_) return;
            self->write_chunk(": keep-alive\n\n", [self] { self->schedule_keepalive(); });
        });
    }

    void write_chunk(std::string text, std::function<void()> then) {
        auto data = std::make_shared<std::string>(std::move(text));
        writing_ = true;
        net::async_write(stream_, http::make_chunk(net::buffer(*data)),
                         [self = shared_from_this(), data, then = std::move(then)](beast::error_code ec, std::size_t) {
                             self->writing_ = false;
                             if (ec) return self->close();
                             if (self->pending_final_chunk_) return self->write_final_chunk();
                             then();
                         });
    }

    void write_final_chunk() {
        pending_final_chunk_ = false;
        writing_ = true;
        net::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code, std::size_t) {
            self->writing_ = false;
            self->close();
        });
    }

    // Closing a socket with unread input resets the connection, and the client may then lose
    // the reply it has not read yet: send the end of the stream, then drop what still
    // arrives for a bounded time before closing.
    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerLimit);
        drain(0);
    }

    void drain(std::size_t dropped) {
        auto scratch = std::make_shared<std::array<char, 16 * 1024>>();
        stream_.async_read_some(net::buffer(*scratch), [self = shared_from_this(), scratch, dropped](beast::error_code ec,
                                                                                                      std::size_t n) {
            if (ec || dropped + n > kLingerBytes) return self->close();
            self->drain(dropped + n);
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        keepalive_.cancel();
        if (session_) rt_->sessions->stream_closed(session_);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    std::shared_ptr<Runtime> rt_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    net::steady_timer keepalive_;
    std::shared_ptr<Session> session_;
    bool idle_ = false;
    bool streaming_ = false;
    bool stream_over_ = false;
    bool writing_ = false;
    bool pending_final_chunk_ = false;
    bool closed_ = false;
    std::atomic<bool> presented_token_{false};
    std::atomic<bool> evicted_{false};
};

// At the cap, the oldest connection that has not presented the token (idle since it was
// opened, or sending a request not yet judged) is closed for the new one: a client that holds
// connections open without the token cannot lock the MCP clients out. One that has presented
// it is never closed for this; when every connection has, the new one is refused.
bool make_room(Runtime& rt) {
    std::shared_ptr<Connection> oldest;
    {
        std::lock_guard lock(rt.mutex);
        for (const auto& weak : rt.connections) {  // in the order of acceptance
            auto c = weak.lock();
            if (c && !c->presented_token() && c->choose_for_eviction()) {
                oldest = std::move(c);
                break;
            }
        }
    }
    if (!oldest) return false;
    if (rt.evicted_connections.fetch_add(1, std::memory_order_relaxed) == 0)
        log::warn(kLogTarget, fmt::format("mcp: {} connections are open; for each new one the oldest without the token "
                                          "is closed",
                                          kMaxConnections));
    oldest->evict_later();
    return true;
}

void accept_next(const std::shared_ptr<Runtime>& rt) {
    rt->acceptor.async_accept(net::make_strand(rt->ioc), [rt](beast::error_code ec, tcp::socket socket) {
        if (rt->stopping || !rt->acceptor.is_open()) return;
        if (!ec && rt->open_connections.fetch_add(1, std::memory_order_relaxed) >= kMaxConnections && !make_room(*rt)) {
            // Full of connections with the token: this one is closed at once, those admitted
            // keep being served.
            rt->open_connections.fetch_sub(1, std::memory_order_relaxed);
            if (rt->refused_connections.fetch_add(1, std::memory_order_relaxed) == 0)
                log::warn(kLogTarget, fmt::format("mcp: {} connections with the token are open; further ones are refused",
                                                  kMaxConnections));
            beast::error_code ignored;
            socket.close(ignored);
        } else if (!ec) {
            // Replies go out whole; waiting to merge them with later data only adds latency.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::shared_ptr<Connection> c;
            try {
                c = std::make_shared<Connection>(rt, std::move(socket));
            } catch (...) {
                rt->open_connections.fetch_sub(1, std::memory_order_relaxed);
                throw;
            }
            {
                std::lock_guard lock(rt->mutex);
                rt->connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
                rt->connections.push_back(c);
            }
            c->start();
        }
        accept_next(rt);
    });
}

void reap_sessions(const std::shared_ptr<Runtime>& rt) {
    rt->reaper.expires_after(kReapPeriod);
    rt->reaper.async_wait([rt](beast::error_code ec) {
        if (ec || rt->stopping) return;
        rt->sessions->reap();
        reap_sessions(rt);
    });
}

// The listener: no more connections, idle ones closed, busy ones finish their request.
void stop_accepting(Runtime& rt) {
    rt.stopping = true;
    beast::error_code ignored;
    rt.acceptor.close(ignored);
    rt.reaper.cancel();
    rt.sessions->end_all();
    std::list<std::weak_ptr<Connection>> connections;
    {
        std::lock_guard lock(rt.mutex);
        connections = rt.connections;
    }
    for (auto& weak : connections) {
        // Each connection is touched only on its own strand; a bound handler finds it there.
        if (auto c = weak.lock()) c->stop_if_idle_later();
    }
}

util::Status bind_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
#ifdef _WIN32
        // No other socket may bind the port while this one holds it, whatever its options.
        using exclusive_address_use = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor.set_option(exclusive_address_use(true), ec);
#else
        // Lets a restart take the port out of TIME_WAIT; a second listener is still refused.
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return util::fail(ec.message());
    }
    return {};
}

void listen_task(std::shared_ptr<Runtime> rt, std::shared_ptr<StopSignal> stop, std::uint16_t port,
                 std::shared_ptr<ListenProgress> progress, std::function<void()> on_bind_failed) {
    if (auto bound = bind_loopback(rt->acceptor, port); !bound) {
        log::error(kLogTarget, fmt::format("mcp bind 127.0.0.1:{} failed: {}", port, bound.error()));
        if (on_bind_failed) on_bind_failed();
        progress->set(ListenProgress::Phase::BindFailed);
        return;
    }
    beast::error_code ec;
    rt->port = rt->acceptor.local_endpoint(ec).port();
    log::info(kLogTarget, fmt::format("mcp server listening on 127.0.0.1:{}/mcp", rt->port));
    {
        std::lock_guard lock(rt->mutex);
        rt->serving = true;
    }
    accept_next(rt);
    reap_sessions(rt);
    std::weak_ptr<Runtime> weak = rt;
    stop->on_fire([weak] { post_while_serving(weak, stop_accepting); });
    progress->set(ListenProgress::Phase::Listening, rt->port);

    std::string failure;
    std::mutex failure_mutex;
    auto run = [&] {
        for (;;) {
            try {
                rt->ioc.run();
                return;
            } catch (const std::exception& e) {
                std::lock_guard lock(failure_mutex);
                if (failure.empty()) failure = e.what();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < kIoThreads; ++i) helpers.push_back(log::spawn_guarded("dunmora-mcp", run));
    run();
    for (auto& t : helpers) t.join();
    {
        std::lock_guard lock(rt->mutex);
        rt->serving = false;
        rt->connections.clear();
    }
    if (!failure.empty()) log::error(kLogTarget, fmt::format("mcp server error: {}", failure));
    log::info(kLogTarget, fmt::format("mcp server stopped (127.0.0.1:{})", rt->port));
    progress->set(ListenProgress::Phase::Ended);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Starting and reconciling

util::Expected<std::shared_ptr<McpServerHandle>> start_server(McpApp app, config::McpConfig mcp,
                                                              std::function<void()> on_bind_failed) {
    if (util::is_blank(mcp.token)) return util::fail(kEmptyTokenError);
    auto stop = StopSignal::create();
    auto service_stop = stop->child();
    auto rt = std::make_shared<Runtime>(std::move(app), mcp.allowed_tools);
    // The MCP service's signal ends its sessions and their event streams.
    std::weak_ptr<Runtime> weak = rt;
    service_stop->on_fire([weak] { post_while_serving(weak, [](Runtime& r) { r.sessions->end_all(); }); });
    auto progress = std::make_shared<ListenProgress>();
    auto handle = std::make_shared<McpServerHandle>();
    handle->stop = stop;
    handle->port = mcp.port;
    handle->progress = progress;
    handle->sessions = rt->sessions;
    try {
        handle->thread = std::make_unique<log::OwnedThread>(
            "dunmora-mcp", [rt, stop, port = mcp.port, progress, on_bind_failed = std::move(on_bind_failed)]() mutable {
                listen_task(std::move(rt), std::move(stop), port, std::move(progress), std::move(on_bind_failed));
            });
    } catch (const std::system_error& e) {
        return util::fail(std::string("spawn mcp listener: ") + e.what());
    }
    return handle;
}

util::Status reconcile_server(const McpApp& app, McpState& state) {
    auto config = app.request_config();
    if (!config) return util::fail("read config failed: " + config.error());
    const config::McpConfig mcp = std::move(config->mcp);

    const auto& slot = state.slot();
    std::vector<std::shared_ptr<McpServerHandle>> ended;  // joined after the lock, at once
    std::lock_guard lock(slot->mutex);
    if (slot->poisoned) return util::fail(kPoisonedLock);
    try {
        // The servers stopped before whose listening task has ended go (their threads are
        // joined at once); those still finishing a request are kept for later.
        std::erase_if(slot->stopped, [&](std::shared_ptr<McpServerHandle>& s) {
            if (s->progress->phase() != ListenProgress::Phase::BindFailed &&
                s->progress->phase() != ListenProgress::Phase::Ended)
                return false;
            ended.push_back(std::move(s));
            return true;
        });
        const bool blank = util::is_blank(mcp.token);
        if (slot->handle && mcp.enabled && slot->handle->port == mcp.port && !blank) return {};
        if (slot->handle) {
            auto held = std::move(slot->handle);
            slot->handle.reset();
            log::info(kLogTarget, fmt::format("mcp: stopping server (port {})", held->port));
            held->stop->fire();
            slot->stopped.push_back(std::move(held));
        }
        if (!mcp.enabled) return {};
        if (blank) return util::fail(kEmptyTokenError);

        // A server whose bind fails takes itself out of the slot, so that the status tells
        // the truth and the next reconcile tries again.
        auto progress_box = std::make_shared<std::weak_ptr<ListenProgress>>();
        std::weak_ptr<McpState::Slot> weak_slot = slot;
        auto started = start_server(app, mcp, [weak_slot, progress_box] {
            auto s = weak_slot.lock();
            if (!s) return;
            std::lock_guard relock(s->mutex);
            // Kept with the stopped ones: this thread cannot join itself.
            if (s->handle && s->handle->progress == progress_box->lock()) s->stopped.push_back(std::move(s->handle));
        });
        if (!started) return started.take_error();
        *progress_box = (*started)->progress;
        slot->handle = std::move(*started);
        return {};
    } catch (...) {
        slot->poisoned = true;
        throw;
    }
}

bool stop_servers(McpState& state) {
    const auto& slot = state.slot();
    std::vector<std::shared_ptr<McpServerHandle>> servers;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->handle) {
            log::info(kLogTarget, fmt::format("mcp: stopping server (port {})", slot->handle->port));
            servers.push_back(std::move(slot->handle));
            slot->handle.reset();
        }
        for (auto& s : slot->stopped) servers.push_back(std::move(s));
        slot->stopped.clear();
    }
    bool all = true;
    for (auto& s : servers) {
        s->stop->fire();
        if (s->thread) all = s->thread->join_within(log::kThreadEndLimit) && all;
    }
    return all;
}

}  // namespace dunmora::mcp
