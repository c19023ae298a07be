// Focus tracking: the threads that keep the engine supplied with FocusEvent values.
//
// "dunmora-focus-hook" installs out-of-context window-event hooks for foreground and
// location changes and owns the message-only window "DunmoraFocusHookWnd", through which
// the hook callbacks (WM_APP + 1) are throttled to one sample per 16 ms plus a trailing one.
// "dunmora-focus-poll" sends a full sample every 250 ms whatever the hooks do, and is the
// only route when they deliver nothing; it ends when the engine channel is closed. Each
// route samples through a ForegroundSampler of its own, which asks the system only what may
// have changed since its last sample; a desktop that did not change gives the same event.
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
};

// Builds the process's context (a second call logs an error and keeps the first), then
// starts the hook thread and the poll thread. Returns without waiting.
void start_focus_tracking(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays);

// The program's end: the hook threads' loops are told to quit, the poll threads end at their
// next period, and all are joined (each within a bound); true once all have ended.
bool stop_focus_tracking();

// The two routes on their own; false when the thread could not be started.
// The hook thread throttles through the window of `context`; the window-event hooks post
// to the window of the process's context.
bool start_focus_hook_thread(std::shared_ptr<FocusHookContext> context);
bool start_focus_poll_thread(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays);

// The poll thread's sleep step: until the next tick of a schedule of its own, one tick every
// poll interval from the time it was made (see PollSchedule).
std::function<void()> make_poll_sleep();

// The poll thread's sample step: a copy of the display list and a full sample, through a
// ForegroundSampler of its own.
std::function<FocusEvent()> make_poll_sample(std::shared_ptr<core::engine::SharedDisplays> displays);

}  // namespace dunmora::platform::windows
