#include "core/engine/ticker.hpp"

#include <system_error>
#include <thread>

namespace dunmora::core::engine {

void run_automation_ticker(const EngineSender& sender, const std::function<void(std::chrono::milliseconds)>& sleep,
                           std::chrono::milliseconds interval) {
    for (;;) {
        sleep(interval);
        if (!sender.send(message::Command{cmd::AutomationTick{}})) return;
    }
}

util::Status spawn_automation_ticker(EngineSender sender, std::chrono::milliseconds interval) {
    try {
        std::thread([sender = std::move(sender), interval] {
            run_automation_ticker(sender, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                                  interval);
        }).detach();
    } catch (const std::system_error&) {
        return util::fail("spawn automation ticker thread");
    }
    return {};
}

}  // namespace dunmora::core::engine
