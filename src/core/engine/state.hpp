// The engine state: its start, the derived values, the snapshot and its JSON text, and
// writing the configuration to the settings store.
#pragma once

#include <memory>
#include <string>

#include "config/types.hpp"
#include "core/clock.hpp"
#include "core/engine/types.hpp"
#include "desktop/store.hpp"
#include "json/emit.hpp"
#include "platform/overlay.hpp"

namespace dunmora::core::engine {

// The engine state for a loaded configuration. Sends SetFadeDuration and SetIntensity, so
// that the overlays start with what the first snapshot says.
EngineContext init_engine(config::AppConfig config, platform::OverlayHandle overlay,
                          std::shared_ptr<const Clock> clock);

// The active profile's animation flag (true without one) and fade length (180 without one).
bool active_animate(const EngineContext& ctx);
std::uint32_t active_fade(const EngineContext& ctx);

// An intensity as the overlays may get it: at most 100.
inline std::uint8_t overlay_percent(std::uint8_t percent) { return percent > 100 ? 100 : percent; }

// Sets the engine's intensity and remembers it when it is above 0.
void set_engine_intensity(EngineContext& ctx, std::uint8_t percent);

EngineSnapshot build_snapshot(const EngineContext& ctx);
std::string snapshot_to_json(const EngineSnapshot& snapshot);
void emit_snapshot(json::Emitter& e, const EngineSnapshot& snapshot);
void emit_display_info(json::Emitter& e, const platform::DisplayInfo& display);

// Writes the configuration under "config" in "store.json"; other keys keep their values.
// A store that cannot be opened or saved is logged as a warning and its reason returned;
// the engine's configuration stays as it is, so the next successful save writes it.
util::Status persist_config(desktop::StoreService* stores, const config::AppConfig& config);

// The configuration as the web windows may see it: the MCP token blanked.
config::AppConfig without_secrets(config::AppConfig config);

}  // namespace dunmora::core::engine
