// The engine's receive loop: one message at a time, to completion, in arrival order.
//
// EngineCore is the whole engine without the thread: tests hand it messages directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/engine/env.hpp"
#include "core/engine/messages.hpp"
#include "core/engine/types.hpp"
#include "util/shared_value.hpp"
#include "util/watched_value.hpp"

namespace dunmora::core::engine {

// Its version moves only when the snapshot differs from the one before (or on a poke), so that
// a watcher wakes for changes only.
using SharedSnapshot = util::WatchedValue<EngineSnapshot>;
using SharedDisplays = util::SharedValue<std::vector<platform::DisplayInfo>>;
using SharedRevealModifier = util::SharedValue<std::string>;
// The MCP bearer token of the configuration, for the MCP server's access check (back end only).
using SharedMcpToken = util::SharedValue<std::string>;

// Written only by the engine thread; read from anywhere.
struct EngineShared {
    std::shared_ptr<SharedSnapshot> snapshot = std::make_shared<SharedSnapshot>();
    std::shared_ptr<SharedDisplays> displays = std::make_shared<SharedDisplays>();
    std::shared_ptr<SharedRevealModifier> reveal_modifier = std::make_shared<SharedRevealModifier>();
    // Published before the reply to an edit that changed it goes out; blank once the loop
    // has ended, so that a stopped engine admits nobody.
    std::shared_ptr<SharedMcpToken> mcp_token = std::make_shared<SharedMcpToken>();
};

class EngineCore {
public:
    EngineCore(EngineContext ctx, EngineEnv env, EngineShared shared);

    // Handles one message: its own handling, persisting, replying, then publishing the
    // snapshot and, for display changes, commands and configuration edits,
    // "engine-state-changed".
    void handle(EngineMessage message);

    void publish_snapshot();
    // Writes the configuration's MCP token to the shared cell when it differs.
    void publish_mcp_token();

    EngineContext& context() { return ctx_; }
    const EngineContext& context() const { return ctx_; }
    const EngineEnv& env() const { return env_; }
    const EngineShared& shared() const { return shared_; }

private:
    bool handle_apply_op(message::ApplyOp& message);

    EngineContext ctx_;
    EngineEnv env_;
    EngineShared shared_;
};

// The body of the thread "dunmora-engine": runs until every sender is gone and nothing is
// left, then drops the engine state.
void engine_loop(EngineCore core, EngineReceiver receiver);

}  // namespace dunmora::core::engine
