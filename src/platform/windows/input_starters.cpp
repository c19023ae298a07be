/*
 * Connects the engine's starter slots to the Windows focus tracking and reveal hook, and stops
 * both at the end.
 */
#include "platform/windows/input_starters.hpp"

#include "platform/windows/focus_tracking.hpp"
#include "platform/windows/reveal_hook.hpp"

namespace dunmora::platform::windows {

void add_input_starters(core::engine::PlatformStarters& starters) {
    starters.start_focus_tracking = [](core::engine::EngineSender sender,
                                       std::shared_ptr<core::engine::SharedDisplays> displays) {
        start_focus_tracking(std::move(sender), std::move(displays));
    };
    starters.start_reveal_hook = [](core::engine::EngineSender sender,
                                    std::shared_ptr<core::engine::SharedRevealModifier> modifier) {
        return start_reveal_hook(std::move(sender), std::move(modifier));
    };
}

bool stop_input_threads() {
    // Both results are taken before they are combined: with the calls inside the &&, a focus
    // thread that failed to end would leave the reveal hook running.
    const bool focus = stop_focus_tracking();
    const bool reveal = stop_reveal_hook();
    return focus && reveal;
}

}  // namespace dunmora::platform::windows
