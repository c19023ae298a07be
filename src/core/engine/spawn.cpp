/*
 * Builds the engine state and starts the threads around it. The shared cells are filled before the
 * threads that read them start, and the engine state is moved into its thread once the first
 * snapshot is written. Focus tracking and the reveal hook come last, as producers for a channel
 * that already has its receiver running.
 */
#include "core/engine/spawn.hpp"

#include <system_error>

#include "config/defaults.hpp"
#include "core/engine/displays.hpp"
#include "core/engine/state.hpp"
#include "log/owned_thread.hpp"

namespace dunmora::core::engine {

util::Expected<EngineHandle> spawn_engine(EngineEnv env, config::AppConfig config,
                                          const PlatformStarters& starters, std::shared_ptr<const Clock> clock) {
    auto [sender, receiver] = util::make_channel<EngineMessage>();
    auto displays = starters.enumerate_displays ? starters.enumerate_displays() : std::vector<platform::DisplayInfo>{};

    EngineShared shared;
    shared.displays->write(displays);
    shared.reveal_modifier->write(config::normalize_reveal_modifier(config.general));

    // The overlay host gets the sender before the engine loop runs; what it sends until then waits
    // in the channel.
    auto overlay = starters.spawn_overlay_host ? starters.spawn_overlay_host(sender) : platform::OverlayHandle{};
    auto ctx = init_engine(std::move(config), std::move(overlay), std::move(clock));
    // Called directly and not through the channel, so that the first snapshot is built after the
    // displays are handled.
    on_displays_changed(ctx, std::move(displays));
    shared.snapshot->write(build_snapshot(ctx));
    shared.mcp_token->write(ctx.config.mcp.token);

    EngineHandle handle(sender, shared.snapshot, shared.mcp_token);
    try {
        log::OwnedThread thread("dunmora-engine", [core = EngineCore(std::move(ctx), std::move(env), shared),
                                                   rx = std::move(receiver)]() mutable {
            engine_loop(std::move(core), std::move(rx));
        });
        handle.own_thread(std::make_shared<EngineThread>(sender, std::move(thread)));
    } catch (const std::system_error&) {
        return util::fail("spawn engine thread");
    }

    if (starters.start_focus_tracking) starters.start_focus_tracking(sender, shared.displays);
    if (starters.start_reveal_hook) {
        // Returning here drops the only handle, and with it the EngineThread, whose destructor
        // stops the engine started above.
        if (auto started = starters.start_reveal_hook(sender, shared.reveal_modifier); !started)
            return util::fail("spawn reveal hook thread");
    }
    return handle;
}

}  // namespace dunmora::core::engine
