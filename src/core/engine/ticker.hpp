// The automation ticker: Command(AutomationTick) every 30 seconds until the channel closes.
#pragma once

#include <chrono>
#include <functional>

#include "core/engine/messages.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

inline constexpr std::chrono::milliseconds kAutomationTickInterval{30'000};

// The ticker's loop: wait one interval, send a tick; returns when a send fails.
void run_automation_ticker(const EngineSender& sender, const std::function<void(std::chrono::milliseconds)>& sleep,
                           std::chrono::milliseconds interval = kAutomationTickInterval);

// Starts the loop on a detached thread that sleeps for real.
util::Status spawn_automation_ticker(EngineSender sender, std::chrono::milliseconds interval = kAutomationTickInterval);

}  // namespace dunmora::core::engine
