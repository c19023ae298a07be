// The overlay host: the thread "dunmora-overlay" that owns every overlay window.
//
// It keeps a message-only window of class "DunmoraOverlayHost", which WM_APP + 2 wakes to
// drain the command queue, and a hidden top-level window of class "DunmoraDisplayListener",
// which hears display changes even while no overlay window exists. After a display change
// it enumerates the displays again and sends the engine DisplaysChanged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/engine/messages.hpp"
#include "platform/display.hpp"
#include "platform/overlay.hpp"
#include "platform/overlay_fade.hpp"

namespace dunmora::platform::windows {

inline constexpr unsigned kOverlayWakeMessage = 0x8002;  // WM_APP + 2

struct OverlayHostOptions {
    // Called on the host thread after each command was applied, with the instant the last
    // overlay was stacked (for measuring; empty in the program).
    std::function<void(const OverlayCommand& command, SteadyInstant last_stacked)> after_command;
    // The display enumeration after a display change; enumerate_displays when empty.
    std::function<std::vector<DisplayInfo>()> enumerate;
    // The queue to drain; a new one when none. Commands already in it are performed, in
    // their order, as soon as the host window exists.
    std::optional<OverlayHandle> queue;
};

// A running host. The program's (spawn_overlay_host) is stopped at its end; tests and the
// benchmark keep theirs and stop them; stopping destroys its windows and ends the thread.
class OverlayHost {
public:
    // Starts the thread. When no thread can be started it logs an error and returns a host
    // that never becomes ready; its queue keeps at most kOverlayQueueLimit commands.
    static std::unique_ptr<OverlayHost> start(core::engine::EngineSender sender, OverlayHostOptions options = {});
    ~OverlayHost();
    OverlayHost(const OverlayHost&) = delete;
    OverlayHost& operator=(const OverlayHost&) = delete;

    const OverlayHandle& handle() const { return handle_; }

    // Waits at most `timeout` until the host window exists; false when it did not come (or
    // the thread ended because it could not be created).
    bool wait_ready(std::chrono::milliseconds timeout) const;
    std::uintptr_t host_window() const { return shared_->host_window.load(); }
    std::uintptr_t listener_window() const { return shared_->listener_window.load(); }

    // Destroys the host's windows and ends its thread; waits for it.
    void stop();
    // stop() within `limit`: a thread that has not ended by then is let go with a warning
    // (false).
    bool stop_within(std::chrono::milliseconds limit);
    // Lets the thread run on for the life of the process.
    void detach();

    struct Shared {
        std::atomic<std::uintptr_t> host_window{0};
        std::atomic<std::uintptr_t> listener_window{0};
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        int state = 0;  // 0 starting, 1 running, 2 failed or ended; under `mutex`
        void set_state(int value);
    };

private:
    OverlayHost(OverlayHandle handle, std::shared_ptr<Shared> shared)
        : handle_(std::move(handle)), shared_(std::move(shared)) {}

    OverlayHandle handle_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Starts the program's host thread and returns its queue at once. A host that cannot start
// logs an error; the queue then holds at most kOverlayQueueLimit commands.
OverlayHandle spawn_overlay_host(core::engine::EngineSender sender);
// The program's end: the hosts spawn_overlay_host started are stopped, each within a bound;
// true once all have ended.
bool stop_overlay_hosts();

}  // namespace dunmora::platform::windows
