// EngineHandle: how every other part talks to the engine.
#pragma once

#include <chrono>
#include <memory>

#include "config/config_op.hpp"
#include "config/types.hpp"
#include "core/engine/loop.hpp"
#include "core/engine/messages.hpp"
#include "core/engine/types.hpp"
#include "desktop/config_side_effects.hpp"
#include "log/owned_thread.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

inline constexpr std::chrono::milliseconds kReplyTimeout{2000};
inline constexpr const char* kEngineStopped = "engine stopped";
inline constexpr const char* kEngineReplyTimeout = "engine reply timeout";

// The thread "dunmora-engine" with a sender of its channel, shared by the copies of the
// handle that spawn_engine gives: it ends when stopped or when the last copy goes.
class EngineThread {
public:
    EngineThread(EngineSender sender, log::OwnedThread thread) : sender_(std::move(sender)), thread_(std::move(thread)) {}
    ~EngineThread() { stop(); }
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Closes the channel, so that the loop ends after the message it handles now (what is
    // queued is dropped: each waiting caller is told kEngineStopped), and joins the thread
    // within log::kThreadEndLimit. True once it has ended. Idempotent; any thread.
    bool stop() {
        std::lock_guard lock(mutex_);
        sender_.close();
        return thread_.join_within(log::kThreadEndLimit);
    }
    bool ended() const { return thread_.ended(); }

private:
    std::mutex mutex_;
    EngineSender sender_;
    log::OwnedThread thread_;
};

// The channel's sender plus the published snapshot; copies talk to the same engine.
class EngineHandle {
public:
    EngineHandle(EngineSender sender, std::shared_ptr<SharedSnapshot> snapshot,
                 std::chrono::milliseconds reply_timeout = kReplyTimeout)
        : sender_(std::move(sender)), snapshot_(std::move(snapshot)), reply_timeout_(reply_timeout) {}
    EngineHandle(EngineSender sender, std::shared_ptr<SharedSnapshot> snapshot,
                 std::shared_ptr<SharedMcpToken> mcp_token, std::chrono::milliseconds reply_timeout = kReplyTimeout)
        : sender_(std::move(sender)),
          snapshot_(std::move(snapshot)),
          mcp_token_(std::move(mcp_token)),
          reply_timeout_(reply_timeout) {}

    // A copy of the last published snapshot; sends nothing.
    EngineSnapshot engine_state() const { return snapshot_->read(); }

    // Queues the command without waiting; false when the engine is gone.
    bool send_command(EngineCommand command) const;

    // The engine's configuration, MCP token included: for the back end only. Replies to the
    // web windows go through config_reply_body, which blanks the token.
    util::Expected<config::AppConfig> request_config() const;

    // The configuration's MCP token as the engine last published it; sends nothing, so it
    // never waits on a busy engine. Blank when no token is set, when the engine has ended,
    // and for a handle made without the published cell. For the back end only.
    std::string mcp_token() const { return mcp_token_ ? mcp_token_->read() : std::string(); }

    // The engine's outcome (its configuration without the MCP token) or its error text.
    util::Expected<config::ConfigOpOutcome> request_apply_op(config::ConfigOp op) const;

    const EngineSender& sender() const { return sender_; }
    const std::shared_ptr<SharedSnapshot>& snapshot() const { return snapshot_; }

    // The engine thread this handle owns with its copies (spawn_engine's handles).
    void own_thread(std::shared_ptr<EngineThread> thread) { thread_ = std::move(thread); }
    // Ends the engine (EngineThread::stop); true at once for a handle without a thread.
    bool stop() const { return !thread_ || thread_->stop(); }
    // True once the engine thread has ended, or for a handle without one.
    bool ended() const { return !thread_ || thread_->ended(); }

private:
    EngineSender sender_;
    std::shared_ptr<SharedSnapshot> snapshot_;
    std::shared_ptr<SharedMcpToken> mcp_token_;
    std::chrono::milliseconds reply_timeout_;
    std::shared_ptr<EngineThread> thread_;
};

// The road of a configuration edit from the shell: the engine applies it, then the shell
// brings hotkeys, launch at login and the tray in line. An edit applied but not saved
// fails with unsaved_change_text after that.
util::Expected<config::ConfigOpOutcome> apply_config_op(const EngineHandle& engine,
                                                        desktop::ConfigSideEffects* effects, config::ConfigOp op);

// The answer to an edit that applies now but could not be written to the store.
std::string unsaved_change_text(std::string_view reason);

}  // namespace dunmora::core::engine
