// The engine side of a configuration edit (the ApplyOp message).
#pragma once

#include <string>
#include <string_view>

#include "config/config_op.hpp"
#include "core/engine/types.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

// Checks and applies one operation to the engine's configuration and brings the runtime
// state and the overlays in line. An error changes nothing.
// Every check of an operation comes before its first change; set_ui_theme and set_mcp skip
// the common tail.
util::Expected<config::ConfigOpOutcome> apply_config_op_engine(EngineContext& ctx, config::ConfigOp op);

// What every successful operation except set_ui_theme and set_mcp ends with: the fade
// length when it changed, the per-display settings, and showing again what was shown (all
// displays dimmed while a force break runs).
void apply_common_tail(EngineContext& ctx);

// A hotkey action as the conflict messages name it: "Toggle", ..., or
// ActivateProfile("id") with the id quoted and escaped.
std::string hotkey_action_text(const config::HotkeyAction& action);
std::string quoted_id(std::string_view id);

}  // namespace dunmora::core::engine
