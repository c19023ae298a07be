// The engine commands and the operations behind them. Every visible effect is an overlay
// command queued through the engine state's overlay handle.
#pragma once

#include <optional>
#include <string_view>

#include "core/engine/env.hpp"
#include "core/engine/types.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

bool force_break_running(const EngineContext& ctx);

// Dim through the overlay queue. When the overlays' intensity differs from the engine's
// (after an intensity of 0 switched dimming off, for instance), SetIntensity goes first, so
// that the screen shows what the snapshot says. Changes no other field.
void send_dim(EngineContext& ctx, std::optional<platform::FocusGeometry> geometry, bool animate);
void send_hide(EngineContext& ctx, bool animate);
// Hides the overlays unless they are hidden already.
void hide_once(EngineContext& ctx, bool animate);

// Shows the last geometry again (nothing without one). While a force break runs it dims
// every display instead: a break never shows the focus holes.
void reshow_last_geometry(EngineContext& ctx, bool clear_pause);
void end_force_break(EngineContext& ctx);
void engine_set_enabled(EngineContext& ctx, bool on);
void engine_set_intensity(EngineContext& ctx, std::uint8_t percent);
void set_reveal(EngineContext& ctx, bool pressed);
util::Status activate_profile(EngineContext& ctx, std::string_view id);
util::Status activate_profile_by_name(EngineContext& ctx, std::string_view name);

// Runs one command: its analytics event first, then the operation, then its front-end
// events. True when the configuration is to be written to the store.
bool handle_engine_command(EngineContext& ctx, const EngineEnv& env, const EngineCommand& command);

// The front-end event of an automation event.
void emit_automation_event(const EngineEnv& env, const AutomationEvent& event);

}  // namespace dunmora::core::engine
