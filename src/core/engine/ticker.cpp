/*
 * Sends the engine a tick at a fixed interval from a thread of its own. The loop takes its sleep
 * and its stop check as functions, and AutomationTicker supplies a pair that share one mutex, flag
 * and condition variable, so that stop() can end a wait early.
 */
#include "core/engine/ticker.hpp"

#include <system_error>

namespace dunmora::core::engine {

void run_automation_ticker(const EngineSender& sender, const std::function<void(std::chrono::milliseconds)>& sleep,
                           std::chrono::milliseconds interval, const std::function<bool()>& stopped) {
    for (;;) {
        // The wait comes first, so the first tick is sent one interval after the start. The stop
        // check follows it, so a wait cut short by a stop sends no tick.
        sleep(interval);
        if (stopped && stopped()) return;
        if (!sender.send(message::Command{cmd::AutomationTick{}})) return;
    }
}

// The thread holds its own reference to the Wake, which therefore outlives the ticker if the
// time-limited join gives up first.
AutomationTicker::AutomationTicker(EngineSender sender, std::chrono::milliseconds interval)
    : wake_(std::make_shared<Wake>()),
      thread_("dunmora-ticker", [wake = wake_, sender = std::move(sender), interval] {
          // A stopped ticker's wait ends at once, and its loop with the send that follows.
          run_automation_ticker(
              sender,
              [&](std::chrono::milliseconds d) {
                  std::unique_lock lock(wake->mutex);
                  // The predicate covers spurious wakeups and a stop that came before the wait
                  // began.
                  wake->changed.wait_for(lock, d, [&] { return wake->stopped; });
              },
              interval, [&] {
                  std::lock_guard lock(wake->mutex);
                  return wake->stopped;
              });
      }) {}

bool AutomationTicker::stop() {
    {
        // The flag changes under the mutex, so the waiting thread cannot miss it between testing
        // the flag and falling asleep.
        std::lock_guard lock(wake_->mutex);
        wake_->stopped = true;
    }
    wake_->changed.notify_all();
    return thread_.join_within(log::kThreadEndLimit);
}

util::Expected<std::unique_ptr<AutomationTicker>> spawn_automation_ticker(EngineSender sender,
                                                                          std::chrono::milliseconds interval) {
    try {
        return std::make_unique<AutomationTicker>(std::move(sender), interval);
    } catch (const std::system_error&) {
        return util::fail("spawn automation ticker thread");
    }
}

}  // namespace dunmora::core::engine
