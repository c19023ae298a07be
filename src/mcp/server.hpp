// The MCP endpoint's lifecycle: the slot of the running server, starting one, and keeping
// it in line with the MCP settings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/types.hpp"
#include "log/owned_thread.hpp"
#include "mcp/app.hpp"
#include "mcp/sessions.hpp"
#include "mcp/stop_signal.hpp"
#include "util/expected.hpp"

namespace dunmora::mcp {

inline constexpr const char* kEmptyTokenError = "mcp token is empty; rotate a token first (mcp_rotate_token)";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// Request bodies above this are refused with 413.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
// Open connections one server admits. Beyond them a new connection takes the place of the
// oldest that has not presented the token, which is closed; when every one has, the new one
// is closed as soon as it is accepted, while those admitted go on being served.
inline constexpr std::size_t kMaxConnections = 128;

// How far one server's listening task has come; for callers that need to know (tests,
// programs that serve on an ephemeral port).
class ListenProgress {
public:
    enum class Phase { Started, Listening, BindFailed, Ended };
    // The bound port once the bind succeeded; none when it failed or time ran out.
    std::optional<std::uint16_t> wait_listening(std::chrono::milliseconds timeout) const;
    // True once the task has ended (bind failed, or serving stopped).
    bool wait_ended(std::chrono::milliseconds timeout) const;
    Phase phase() const;

    void set(Phase phase, std::uint16_t bound_port = 0);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Phase phase_ = Phase::Started;
    std::uint16_t bound_port_ = 0;
};

// One started server: its stop signal and the port it was started with. The last copy
// going stops the server (when nobody did) and joins its listening thread (within
// log::kThreadEndLimit).
struct McpServerHandle {
    std::shared_ptr<StopSignal> stop;
    std::uint16_t port = 0;
    std::shared_ptr<ListenProgress> progress;
    // The server's live MCP sessions (read-only use: counting them).
    std::shared_ptr<const SessionStore> sessions;
    // The listening task's thread "dunmora-mcp".
    std::unique_ptr<log::OwnedThread> thread;

    ~McpServerHandle();
};

// The slot of the running server. Only reconcile_server fills or empties it (and the
// listening task of that server, when its bind fails).
class McpState {
public:
    McpState();
    // Whether a server handle is held; false when the slot's lock is poisoned.
    bool running() const;
    // The held handle (null when none).
    std::shared_ptr<McpServerHandle> handle() const;

    struct Slot {
        std::mutex mutex;
        std::shared_ptr<McpServerHandle> handle;
        // Servers told to stop whose listening thread may still be finishing its requests:
        // joined once ended (at the next reconcile) or at the program's end.
        std::vector<std::shared_ptr<McpServerHandle>> stopped;
        bool poisoned = false;  // a reconcile failed with an exception while holding the lock
    };
    const std::shared_ptr<Slot>& slot() const { return slot_; }

private:
    std::shared_ptr<Slot> slot_;
};

// Builds one server on 127.0.0.1:mcp.port and starts its listening task without waiting for
// the bind. `on_bind_failed` runs on the task's thread when the port cannot be bound.
util::Expected<std::shared_ptr<McpServerHandle>> start_server(McpApp app, config::McpConfig mcp,
                                                              std::function<void()> on_bind_failed = nullptr);

// Brings the slot in line with the engine's MCP settings: stop, start, or leave alone.
util::Status reconcile_server(const McpApp& app, McpState& state);

// The program's end: the held server is stopped and every listening thread joined (each
// within log::kThreadEndLimit). True once all have ended. The slot is left empty.
bool stop_servers(McpState& state);

}  // namespace dunmora::mcp
