// Focus tracking: the threads that keep the engine supplied with FocusEvent values.
//
// "dunmora-focus-hook" installs out-of-context window-event hooks for foreground and
// location changes and owns the message-only window "DunmoraFocusHookWnd", through which
// the hook callbacks (WM_APP + 1) are throttled to one sample per 16 ms plus a trailing one.
// "dunmora-focus-poll" sends an event every 250 ms whatever the hooks do, and is the only
// route when they deliver nothing; it ends when the engine channel is closed. While the
// desktop looks unchanged it sends its last sample again instead of sampling afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/engine/loop.hpp"
#include "core/engine/messages.hpp"
#include "platform/focus_poll.hpp"
#include "platform/focus_throttle.hpp"

namespace dunmora::platform::windows {

inline constexpr unsigned kFocusEventMessage = 0x8001;  // WM_APP + 1
inline constexpr const wchar_t* kFocusHookClass = L"DunmoraFocusHookWnd";
inline constexpr std::uintptr_t kFocusThrottleTimerId = 1;

// What the hook thread works with; the program keeps one for the life of the process.
struct FocusHookContext {
    FocusHookContext(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays)
        : sender(std::move(sender)), displays(std::move(displays)),
          throttle(FocusThrottle::Clock::now()) {}

    core::engine::EngineSender sender;
    std::shared_ptr<core::engine::SharedDisplays> displays;
    std::atomic<std::uintptr_t> window{0};  // the throttle window, once created
    std::mutex mutex;                        // guards `throttle`
    FocusThrottle throttle;
    // The last sample of either route; the poll repeats it while the desktop looks unchanged.
    std::shared_ptr<PollSampler> poll_sampler = std::make_shared<PollSampler>();
};

// Builds the process's context (a second call logs an error and keeps the first), then
// starts the hook thread and the poll thread, detached. Returns without waiting.
void start_focus_tracking(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays);

// The two routes on their own, detached; false when the thread could not be started.
// The hook thread throttles through the window of `context`; the window-event hooks post
// to the window of the process's context.
bool start_focus_hook_thread(std::shared_ptr<FocusHookContext> context);
// The poll thread repeats the samples recorded in `sampler` (a sampler of its own when none).
bool start_focus_poll_thread(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays,
                             std::shared_ptr<PollSampler> sampler = nullptr);

// The poll thread's sample step: a glance at the desktop on every tick, a full
// sample_foreground pass only when the glance, the display list or the age of the last
// sample asks for one (PollSampler).
std::function<FocusEvent()> make_poll_sample(std::shared_ptr<core::engine::SharedDisplays> displays,
                                             std::shared_ptr<PollSampler> sampler);

}  // namespace dunmora::platform::windows
