// The automation ticker: Command(AutomationTick) every 30 seconds until the channel closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/engine/messages.hpp"
#include "log/owned_thread.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

inline constexpr std::chrono::milliseconds kAutomationTickInterval{30'000};

// The ticker's loop: wait one interval, send a tick; returns when a send fails, or after a
// wait once `stopped` says so.
void run_automation_ticker(const EngineSender& sender, const std::function<void(std::chrono::milliseconds)>& sleep,
                           std::chrono::milliseconds interval = kAutomationTickInterval,
                           const std::function<bool()>& stopped = nullptr);

// The loop on the thread "dunmora-ticker", which waits for real: it ends when a send fails,
// or when stopped (its wait is cut short), and is joined by stop() or the destructor.
class AutomationTicker {
public:
    AutomationTicker(EngineSender sender, std::chrono::milliseconds interval);  // throws std::system_error
    ~AutomationTicker() { stop(); }
    AutomationTicker(const AutomationTicker&) = delete;
    AutomationTicker& operator=(const AutomationTicker&) = delete;

    // Ends the loop and joins the thread within log::kThreadEndLimit; true once it has ended.
    bool stop();
    bool ended() const { return thread_.ended(); }

private:
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
    };
    std::shared_ptr<Wake> wake_;
    log::OwnedThread thread_;
};

// Starts the ticker; fails with "spawn automation ticker thread".
util::Expected<std::unique_ptr<AutomationTicker>> spawn_automation_ticker(
    EngineSender sender, std::chrono::milliseconds interval = kAutomationTickInterval);

}  // namespace dunmora::core::engine
