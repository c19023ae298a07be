/*
 * Samples the foreground window on two independent routes and sends each sample to the engine as a
 * FocusEvent. On the event route, WinEvent callbacks only post a message to a hidden window; its
 * procedure asks the throttle whether to sample now, arm a timer or do nothing. The poll route
 * samples on a fixed schedule. The callbacks find their window through g_context, which the first
 * start sets, whereas the window procedure uses the context stored in its own window. Started
 * threads are held in shared lists, which stop_focus_tracking empties before it waits for them.
 */
#include "platform/windows/focus_tracking.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/windows/error_text.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "platform/focus_poll.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/hwnd.hpp"
#include "platform/windows/message_thread.hpp"

namespace dunmora::platform::windows {
namespace {

constexpr std::string_view kFocusTarget = "dunmora_lib::platform::windows::focus";
constexpr long long kPollMs = kFocusPollInterval.count();

using core::engine::EngineMessage;

// Set by the first start_focus_tracking and never freed: the hooks' callbacks read it.
std::atomic<FocusHookContext*> g_context{nullptr};

// One sample on the event route; the throttle has recorded its time. Each hook thread
// samples through a sampler of its own (a second start of the tracking adds a second one).
void emit_focus_event(FocusHookContext& context) {
    static thread_local ForegroundSampler sampler;
    FocusEvent event = sampler.sample(context.displays->read());
    // The engine may have ended; the sample is dropped then.
    (void)context.sender.send(EngineMessage{core::engine::message::FocusEvent{std::move(event)}});
}

// Out-of-context callbacks run on the thread that set the hooks, while it fetches messages.
// Location changes come in floods during a drag, so the work here is a single post and the
// throttle decides later.
void CALLBACK win_event_proc(HWINEVENTHOOK, DWORD, HWND, LONG object_id, LONG, DWORD, DWORD) noexcept {
    // Location changes are also raised for the mouse cursor and the caret; only those of a window
    // object count.
    if (object_id != OBJID_WINDOW) return;
    FocusHookContext* context = g_context.load();
    if (!context) return;
    const std::uintptr_t window = context->window.load();
    if (!window) return;
    PostMessageW(hwnd_of(window), kFocusEventMessage, 0, 0);
}

void on_throttle_event(HWND window, FocusHookContext& context) {
    FocusThrottle::Decision decision;
    {
        // The lock covers the decision alone, so the sampling and its system calls run without it.
        std::lock_guard lock(context.mutex);
        decision = context.throttle.on_event(FocusThrottle::Clock::now());
    }
    switch (decision.action) {
    case FocusThrottle::Action::Sample:
        emit_focus_event(context);
        break;
    case FocusThrottle::Action::ArmTimer:
        SetTimer(window, kFocusThrottleTimerId, static_cast<UINT>(decision.delay.count()), nullptr);
        break;
    case FocusThrottle::Action::Fold:
        break;
    }
}

void on_throttle_timer(HWND window, FocusHookContext& context) {
    // A window timer repeats until it is killed; killing it first makes this one a single shot.
    KillTimer(window, kFocusThrottleTimerId);
    {
        std::lock_guard lock(context.mutex);
        context.throttle.on_timer(FocusThrottle::Clock::now());
    }
    emit_focus_event(context);
}

// WM_NCCREATE brings the context pointer given to CreateWindowExW, which is kept in the window's
// user data; a message that comes earlier finds null there and gets default handling. Exceptions
// stop here because the procedure is noexcept, and one that escaped would end the program.
LRESULT CALLBACK focus_throttle_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    auto* context = reinterpret_cast<FocusHookContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!context) return DefWindowProcW(window, message, wparam, lparam);
    try {
        if (message == kFocusEventMessage) {
            on_throttle_event(window, *context);
            return 0;
        }
        if (message == WM_TIMER && wparam == kFocusThrottleTimerId) {
            on_throttle_timer(window, *context);
            return 0;
        }
    } catch (const std::exception& e) {
        log::error(kFocusTarget, fmt::format("focus hook: sample failed: {}", e.what()));
        return 0;
    } catch (...) {
        log::error(kFocusTarget, "focus hook: sample failed");
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool hook_failed(HWINEVENTHOOK hook) {
    return hook == nullptr || reinterpret_cast<std::uintptr_t>(hook) == ~std::uintptr_t{0};
}

// Body of the hook thread. The window holds only a raw pointer to the context; the shared pointer
// taken by value keeps the object alive until the message loop has ended.
void focus_hook_main(std::shared_ptr<FocusHookContext> context) {
    log::info(kFocusTarget, "focus hook: thread started");
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (!module)
        log::error(kFocusTarget, fmt::format("focus hook: GetModuleHandleW(None) failed ({})",
                                        desktop::windows::error_text(GetLastError())));
    log::info(kFocusTarget, fmt::format("focus hook: hinst={}", reinterpret_cast<std::uintptr_t>(module)));

    // A second start of the tracking registers the same class from another thread: one at a
    // time, so that no thread creates its window while another is half-way through registering.
    static std::mutex class_mutex;
    std::unique_lock class_lock(class_mutex);
    WNDCLASSW wc{};
    wc.lpfnWndProc = focus_throttle_wnd_proc;
    wc.hInstance = module;
    wc.lpszClassName = kFocusHookClass;
    if (!RegisterClassW(&wc)) {
        const DWORD error = GetLastError();
        // Window classes belong to the process, so a second hook thread meets the first one's
        // class and can create its window from it.
        if (error == ERROR_CLASS_ALREADY_EXISTS)
            log::debug(kFocusTarget, "focus hook: class already registered");
        else
            log::error(kFocusTarget,
                       fmt::format("focus hook: RegisterClassW failed ({})", desktop::windows::error_text(error)));
    }

    HWND window = CreateWindowExW(0, kFocusHookClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                                  context.get());
    class_lock.unlock();
    if (!window) {
        log::error(kFocusTarget, fmt::format("focus hook: CreateWindowExW failed ({}), event path disabled",
                                        desktop::windows::error_text(GetLastError())));
        return;
    }
    log::info(kFocusTarget, "focus hook: throttle window created");
    // Published before the hooks are set, because win_event_proc drops events while this is 0.
    context->window.store(reinterpret_cast<std::uintptr_t>(window));

    // Process 0 and thread 0 mean events from the whole desktop. Out-of-context delivery needs the
    // message loop below on this same thread.
    HWINEVENTHOOK foreground = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                               win_event_proc, 0, 0, WINEVENT_OUTOFCONTEXT);
    HWINEVENTHOOK location = SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                                             win_event_proc, 0, 0, WINEVENT_OUTOFCONTEXT);
    const bool fg_failed = hook_failed(foreground);
    const bool move_failed = hook_failed(location);
    if (fg_failed || move_failed)
        log::error(kFocusTarget, fmt::format("focus hook: SetWinEventHook failed (fg={} move={}); falling back to {}-ms poll only",
                                        fg_failed, move_failed, kPollMs));
    else
        log::info(kFocusTarget, fmt::format("focus hook: WinEvent installed (foreground + locationchange), poll fallback {}-ms",
                                       kPollMs));

    {
        // The first sample is sent without waiting for an event. The throttle is told of it first,
        // so that events right after it are measured from this time.
        std::lock_guard lock(context->mutex);
        context->throttle.sampled(FocusThrottle::Clock::now());
    }
    try {
        emit_focus_event(*context);
    } catch (...) {
        log::error(kFocusTarget, "focus hook: sample failed");
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A hook can be removed only by the thread that set it, so this happens here and not in
    // stop_focus_tracking.
    if (!fg_failed) UnhookWinEvent(foreground);
    if (!move_failed) UnhookWinEvent(location);
}

// The send step refers to the parameters of this function, so it must not outlive the call. A
// false from it, on stopping or on a closed channel, ends the poll.
void focus_poll_main(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays,
                     std::shared_ptr<const std::atomic<bool>> stopping) {
    run_focus_poll(FocusPollSteps{
        make_poll_sleep(),
        make_poll_sample(std::move(displays)),
        [&sender, &stopping](FocusEvent event) {
            if (stopping->load()) return false;  // the program ends: so does the poll
            return sender.send(EngineMessage{core::engine::message::FocusEvent{std::move(event)}});
        },
    });
}

}  // namespace

std::function<void()> make_poll_sleep() {
    return [schedule = std::make_shared<PollSchedule>(PollSchedule::Clock::now(), kFocusPollInterval)] {
        const auto now = PollSchedule::Clock::now();
        // Rounded up to whole milliseconds: with 0.4 ms left, rounding down would give Sleep(0),
        // and the thread would wake before the tick.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(schedule->next(now) - now);
        // Sleep, not std::this_thread::sleep_until: winpthreads sleeps by waiting on the
        // thread's cancellation event, which under Wine is a wait in the server every tick.
        Sleep(static_cast<DWORD>(rest.count()));
    };
}

std::function<FocusEvent()> make_poll_sample(std::shared_ptr<core::engine::SharedDisplays> displays) {
    // std::function may copy its callable; through the shared pointer all copies use one sampler
    // and keep its memory of the last sample.
    return [sampler = std::make_shared<ForegroundSampler>(), displays = std::move(displays)] {
        return sampler->sample(displays->read());
    };
}

namespace {

// The focus threads started, until stop_focus_tracking; the poll threads end at their next
// period once `stopping` is set.
struct FocusThreads {
    std::mutex mutex;
    std::vector<std::unique_ptr<MessageLoopThread>> hooks;
    std::vector<std::unique_ptr<log::OwnedThread>> polls;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

// Allocated once and not freed, so no static destructor waits for these threads when the process
// exits.
FocusThreads& focus_threads() {
    static FocusThreads* threads = new FocusThreads;
    return *threads;
}

}  // namespace

bool start_focus_hook_thread(std::shared_ptr<FocusHookContext> context) {
    try {
        auto thread = std::make_unique<MessageLoopThread>("dunmora-focus-hook", [context = std::move(context)]() mutable {
            focus_hook_main(std::move(context));
        });
        auto& threads = focus_threads();
        std::lock_guard lock(threads.mutex);
        threads.hooks.push_back(std::move(thread));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool start_focus_poll_thread(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays) {
    try {
        auto& threads = focus_threads();
        // Held while the thread is made, so a stop at the same time either takes this thread
        // together with the flag it watches or sees neither.
        std::lock_guard lock(threads.mutex);
        threads.polls.push_back(std::make_unique<log::OwnedThread>(
            "dunmora-focus-poll", [sender = std::move(sender), displays = std::move(displays),
                                   stopping = threads.stopping]() mutable {
                focus_poll_main(std::move(sender), std::move(displays), std::move(stopping));
            }));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Takes the lists and the flag out under the lock and waits only after releasing it, so a start on
// another thread is not held up by threads that are slow to end.
bool stop_focus_tracking() {
    auto& threads = focus_threads();
    std::vector<std::unique_ptr<MessageLoopThread>> hooks;
    std::vector<std::unique_ptr<log::OwnedThread>> polls;
    std::shared_ptr<std::atomic<bool>> stopping;
    {
        std::lock_guard lock(threads.mutex);
        hooks.swap(threads.hooks);
        polls.swap(threads.polls);
        // A fresh flag goes in, so that a poll thread started later is not ended by this stop.
        stopping = std::exchange(threads.stopping, std::make_shared<std::atomic<bool>>(false));
    }
    stopping->store(true);
    bool ended = true;
    // The call stands before &&, so one thread that fails to end does not keep the others from
    // being stopped. Each thread has its own limit, so the waits can add up.
    for (auto& t : hooks) ended = t->stop() && ended;
    for (auto& t : polls) ended = t->join_within(log::kThreadEndLimit) && ended;
    return ended;
}

void start_focus_tracking(core::engine::EngineSender sender, std::shared_ptr<core::engine::SharedDisplays> displays) {
    // The process's context lives to the end of the process; a shared pointer that is never
    // released keeps it for the hook threads.
    static std::shared_ptr<FocusHookContext> keep;
    static std::mutex keep_mutex;
    std::shared_ptr<FocusHookContext> context;
    {
        std::lock_guard lock(keep_mutex);
        auto fresh = std::make_shared<FocusHookContext>(sender, displays);
        FocusHookContext* expected = nullptr;
        // Only the first call finds null here. A later one drops its own context and starts its
        // hook thread on the first, while its poll thread still uses the sender and displays just
        // passed in.
        if (g_context.compare_exchange_strong(expected, fresh.get())) {
            keep = std::move(fresh);
        } else {
            log::error(kFocusTarget, "focus: start() called twice, second hook context dropped");
        }
        context = keep;
    }
    start_focus_hook_thread(std::move(context));
    start_focus_poll_thread(std::move(sender), std::move(displays));
}

}  // namespace dunmora::platform::windows
