/*
 * Runs the engine: takes messages one at a time, changes the state it holds and publishes the
 * results to cells that other threads read. Each message ends with a new snapshot and a token
 * check, and some also send an event to the app. The context needs no lock of its own as long as
 * one thread does all the handling.
 */
#include "core/engine/loop.hpp"

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "core/engine/commands.hpp"
#include "core/engine/config_ops.hpp"
#include "core/engine/displays.hpp"
#include "core/engine/focus.hpp"
#include "core/engine/state.hpp"

namespace dunmora::core::engine {

EngineCore::EngineCore(EngineContext ctx, EngineEnv env, EngineShared shared)
    : ctx_(std::move(ctx)), env_(std::move(env)), shared_(std::move(shared)) {}

void EngineCore::publish_snapshot() { shared_.snapshot->write(build_snapshot(ctx_)); }

// Compares inside the cell's read access first, so a message that leaves the token alone causes no
// write.
void EngineCore::publish_mcp_token() {
    const auto& token = ctx_.config.mcp.token;
    const bool same = shared_.mcp_token->with_read([&](const std::string& held) { return held == token; });
    if (!same) shared_.mcp_token->write(token);
}

bool EngineCore::handle_apply_op(message::ApplyOp& m) {
    // A rejected edit skips saving, events and shared cells; its error goes back through the same
    // reply.
    auto result = apply_config_op_engine(ctx_, std::move(m.op));
    if (result) {
        // The change applies now either way; a failed save is the requester's to report.
        if (auto saved = persist_config(env_.stores.get(), ctx_.config); !saved) result->save_error = saved.error();
        // Everything past this point reaches the web windows: no MCP token in it.
        result->config = without_secrets(std::move(result->config));
        // Built from the blanked configuration while result still holds it, since the reply below
        // moves result away.
        std::string payload;
        config::write_config_json(result->config, payload);
        emit_event(env_, "config-changed", std::move(payload));
        if (result->general_changed)
            shared_.reveal_modifier->write(config::normalize_reveal_modifier(result->config.general));
        publish_mcp_token();
    }
    (void)m.reply.send(std::move(result));  // a requester that stopped waiting: discarded
    // True for a rejected edit as well, so the state is announced either way.
    return true;
}

void EngineCore::handle(EngineMessage message) {
    const bool announce = std::visit(
        [this](auto& m) -> bool {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, message::FocusEvent>) {
                on_focus_event(ctx_, m.event);
                return false;
            } else if constexpr (std::is_same_v<M, message::DisplaysChanged>) {
                // The shared list is written from a copy first, because the next line moves the
                // displays into the engine's handling.
                shared_.displays->write(m.displays);
                on_displays_changed(ctx_, std::move(m.displays));
                return true;
            } else if constexpr (std::is_same_v<M, message::Command>) {
                // Saved only when the handler returns true. A failed save is logged by
                // persist_config and otherwise ignored, as a command has no reply to carry the
                // error.
                if (handle_engine_command(ctx_, env_, m.command)) (void)persist_config(env_.stores.get(), ctx_.config);
                return true;
            } else if constexpr (std::is_same_v<M, message::GetConfig>) {
                (void)m.reply.send(ctx_.config);
                return false;
            } else {
                return handle_apply_op(m);
            }
        },
        message);
    // Also done for messages that announce nothing, so engine_state() is current after each one.
    // It has to come before the event, whose payload is read back from the shared snapshot.
    publish_snapshot();
    publish_mcp_token();
    if (announce) {
        auto payload = shared_.snapshot->with_read([](const EngineSnapshot& s) { return snapshot_to_json(s); });
        emit_event(env_, "engine-state-changed", std::move(payload));
    }
}

void engine_loop(EngineCore core, EngineReceiver receiver) {
    // The token is there before the first reply, whoever started the loop.
    core.publish_mcp_token();
    while (auto message = receiver.recv()) core.handle(std::move(*message));
    core.shared().mcp_token->write(std::string());
}

}  // namespace dunmora::core::engine
