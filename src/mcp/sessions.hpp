// The MCP sessions of one server: ids from the system's random source, a bound on their
// number and on their idle time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/stop_signal.hpp"
#include "mcp/tools.hpp"
#include "util/expected.hpp"

namespace dunmora::mcp {

inline constexpr std::size_t kMaxSessions = 64;
inline constexpr std::chrono::minutes kSessionIdleLimit{30};

using SteadyClock = std::chrono::steady_clock;

class Session {
public:
    Session(std::string id, std::shared_ptr<const McpServer> server, std::string protocol_version)
        : id_(std::move(id)), server_(std::move(server)), protocol_version_(std::move(protocol_version)) {}

    const std::string& id() const { return id_; }
    const McpServer& server() const { return *server_; }
    const std::string& protocol_version() const { return protocol_version_; }

    // An open event stream registers how to end it; it is ended when the session ends.
    // False when the session has already ended (the caller ends the stream itself).
    bool add_stream(std::function<void()> end);
    // Ends every open event stream; the session is gone.
    void end();
    bool ended() const;

private:
    friend class SessionStore;
    const std::string id_;
    const std::shared_ptr<const McpServer> server_;
    const std::string protocol_version_;
    StopSignal ending_;  // fired by end(); the open streams' enders wait on it
    SteadyClock::time_point last_used_{};  // guarded by the store's mutex
    std::size_t open_streams_ = 0;         // guarded by the store's mutex
};

class SessionStore {
public:
    explicit SessionStore(std::size_t max_sessions = kMaxSessions,
                          SteadyClock::duration idle_limit = kSessionIdleLimit)
        : max_(max_sessions), idle_limit_(idle_limit) {}

    // A new session with a fresh 128-bit id (32 hex digits). When the store is full the
    // session unused for the longest time is ended first. Fails only when the system's
    // random source does.
    util::Expected<std::shared_ptr<Session>> create(std::shared_ptr<const McpServer> server, std::string protocol_version,
                                                    SteadyClock::time_point now = SteadyClock::now());
    // The live session with this id, marked as used now; null when unknown or ended.
    std::shared_ptr<Session> find(const std::string& id, SteadyClock::time_point now = SteadyClock::now());
    // Ends the session; false when there was none with this id.
    bool remove(const std::string& id);
    // An event stream of the session opened or closed: a session with an open stream is
    // never idle.
    void stream_opened(const std::shared_ptr<Session>& session);
    void stream_closed(const std::shared_ptr<Session>& session, SteadyClock::time_point now = SteadyClock::now());
    // Ends the sessions idle for longer than the limit; returns how many.
    std::size_t reap(SteadyClock::time_point now = SteadyClock::now());
    // Ends every session (the server stops).
    void end_all();
    std::size_t size() const;

private:
    const std::size_t max_;
    const SteadyClock::duration idle_limit_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace dunmora::mcp
