/*
 * Turns calls from other threads into messages for the engine. A command is queued and left at
 * that, while a configuration read or edit carries a oneshot sender and blocks the caller until
 * the reply comes or the handle's timeout passes. apply_config_op builds on this and passes a
 * successful edit on to the desktop.
 */
#include "core/engine/handle.hpp"

#include <string>

namespace dunmora::core::engine {

bool EngineHandle::send_command(EngineCommand command) const {
    return sender_.send(message::Command{std::move(command)});
}

util::Expected<config::AppConfig> EngineHandle::request_config() const {
    auto [reply, answer] = util::make_oneshot<config::AppConfig>();
    if (!sender_.send(message::GetConfig{std::move(reply)})) return util::fail(kEngineStopped);
    auto [value, why] = answer.recv_for(reply_timeout_);
    if (!value) return util::fail(kEngineReplyTimeout);
    return std::move(*value);
}

util::Expected<config::ConfigOpOutcome> EngineHandle::request_apply_op(config::ConfigOp op) const {
    auto [reply, answer] = util::make_oneshot<ApplyOpResult>();
    if (!sender_.send(message::ApplyOp{std::move(reply), std::move(op)})) return util::fail(kEngineStopped);
    auto [value, why] = answer.recv_for(reply_timeout_);
    // Giving up does not withdraw the edit: once queued, it may still be applied after the caller
    // has been told of the timeout.
    if (!value) return util::fail(kEngineReplyTimeout);
    return std::move(*value);
}

util::Expected<config::ConfigOpOutcome> apply_config_op(const EngineHandle& engine,
                                                        desktop::ConfigSideEffects* effects, config::ConfigOp op) {
    auto outcome = engine.request_apply_op(std::move(op));
    if (outcome && effects) effects->apply_config_side_effects(*outcome);
    // Checked after the side effects, because an unsaved change is still live and the desktop has
    // to match it.
    if (outcome && outcome->save_error) return util::fail(unsaved_change_text(*outcome->save_error));
    return outcome;
}

std::string unsaved_change_text(std::string_view reason) {
    return "the change applies now but could not be saved: " + std::string(reason);
}

}  // namespace dunmora::core::engine
