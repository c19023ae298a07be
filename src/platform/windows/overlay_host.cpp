/*
 * Runs the overlay windows on a thread of their own. Other threads put commands in a queue whose
 * wake hook posts to a message-only host window; its procedure drains the queue and applies each
 * command to the model, which acts through Win32Backend. A second, hidden window hears display
 * changes, and a gate decides whether to enumerate the monitors now or on a timer. Shared carries
 * the thread's state to the owner: 0 while starting, 1 while running, 2 once ended or failed.
 * Stopping waits for a state other than 0, posts kStopMessage and waits for the thread.
 */
#include "platform/windows/overlay_host.hpp"

#include <windows.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "desktop/windows/error_text.hpp"
#include "log/log.hpp"
#include "log/owned_thread.hpp"
#include "platform/overlay_host.hpp"
#include "platform/windows/displays.hpp"
#include "platform/windows/hwnd.hpp"
#include "platform/windows/overlay_window.hpp"
#include "util/stack_trim.hpp"
#include "util/started_list.hpp"
#include "util/thread_name.hpp"

namespace dunmora::platform::windows {
namespace {

constexpr const wchar_t* kHostClass = L"DunmoraOverlayHost";
constexpr const wchar_t* kListenerClass = L"DunmoraDisplayListener";
constexpr UINT kStopMessage = WM_APP + 3;
// The trailing re-enumeration after a display change the gate refused; on the host window.
constexpr UINT_PTR kRetryTimerId = 2;

// What the windows of the host thread need to report display changes.
struct EventContext {
    core::engine::EngineSender sender;
    std::function<std::vector<DisplayInfo>()> enumerate;
    HWND host_window = nullptr;
    std::mutex mutex;  // guards gate
    DisplayChangeGate gate;

    EventContext(core::engine::EngineSender s, std::function<std::vector<DisplayInfo>()> e, SteadyInstant start)
        : sender(std::move(s)), enumerate(std::move(e)), gate(start) {}
};

// Set by the host thread for its own windows.
thread_local EventContext* t_events = nullptr;

class Win32Backend final : public OverlayBackend {
public:
    explicit Win32Backend(HINSTANCE instance) : instance_(instance) {}

    // A failed creation comes back as 0, which destroy_window ignores.
    OverlayWindow create_window(Rgb color, PhysicalRect rect, std::chrono::milliseconds fade) override {
        DWORD error = 0;
        HWND hwnd = create_overlay_window(instance_, color, rect, fade, error);
        return reinterpret_cast<std::uintptr_t>(hwnd);
    }
    void destroy_window(OverlayWindow window) override {
        if (!window) return;
        DestroyWindow(hwnd_of(window));
    }
    void move_window(OverlayWindow window, PhysicalRect r) override {
        SetWindowPos(hwnd_of(window), nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void stack_below(OverlayWindow window, WindowId anchor) override {
        stack_overlay_below(hwnd_of(window), anchor ? window_handle(anchor) : nullptr);
        last_stacked = std::chrono::steady_clock::now();
    }
    void raise_window(WindowId id) override {
        SetWindowPos(window_handle(id), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    void place_below(WindowId id, WindowId anchor, const std::vector<OverlayWindow>& stacked) override {
        HWND hwnd = window_handle(id);
        // Inserting a topmost window after an ordinary one would drop its topmost state; it is
        // above the overlays anyway.
        if (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) return;
        // The window lands directly under the anchor, and so above an overlay that was there:
        // anchor, overlay becomes anchor, window, overlay. Each listed overlay with this anchor
        // gets a note of the window lifted over it.
        SetWindowPos(hwnd, window_handle(anchor), 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        for (OverlayWindow window : stacked) {
            HWND overlay = hwnd_of(window);
            const OverlayWindowState* state = overlay_state(overlay);
            if (state && state->anchor == window_handle(anchor)) note_lifted_over_overlay(overlay, hwnd);
        }
    }
    void rebrush(OverlayWindow window, Rgb color) override { rebrush_overlay(hwnd_of(window), color); }
    void fade(OverlayWindow window, std::uint8_t alpha, bool animate, std::chrono::milliseconds duration) override {
        HWND hwnd = hwnd_of(window);
        if (OverlayWindowState* state = overlay_state(hwnd)) fade_overlay(hwnd, *state, alpha, animate, duration);
    }
    void log(log::Level level, std::string message) override {
        log::write(level, kOverlayLogTarget, std::move(message));
    }

    SteadyInstant last_stacked{};

private:
    HINSTANCE instance_;
};

// Owned by the host thread; its pointer is the host window's GWLP_USERDATA.
struct HostState {
    HostModel model;
    OverlayHandle queue;
    Win32Backend backend;
    OverlayHostOptions options;
    HWND listener = nullptr;
};

class PostWakeHook final : public OverlayWakeHook {
public:
    explicit PostWakeHook(HWND host) : host_(host) {}
    // May be called by any sending thread; posting does not wait for the host thread to handle the
    // message.
    void wake() noexcept override { PostMessageW(host_, kOverlayWakeMessage, 0, 0); }

private:
    HWND host_;
};

HostState* host_state(HWND hwnd) { return reinterpret_cast<HostState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Cancelling comes before arming because both use one timer id; the other way round, a decision
// with both would lose its new timer. The caller has released the gate's lock by now, so a slow
// enumeration does not hold it.
void carry_out(EventContext& events, const DisplayChangeGate::Decision& decision) {
    if (decision.cancel_retry) KillTimer(events.host_window, kRetryTimerId);
    if (decision.retry) SetTimer(events.host_window, kRetryTimerId, static_cast<UINT>(decision.retry->count()), nullptr);
    if (!decision.enumerate) return;
    auto displays = events.enumerate ? events.enumerate() : enumerate_displays();
    // The engine may have stopped; nobody is left to tell then.
    (void)events.sender.send(core::engine::message::DisplaysChanged{std::move(displays)});
}

void display_change(bool trailing) {
    // Set only on the host thread; a call from another thread finds null and does nothing.
    EventContext* events = t_events;
    if (!events) return;
    DisplayChangeGate::Decision decision;
    {
        std::lock_guard lock(events->mutex);
        const auto now = std::chrono::steady_clock::now();
        decision = trailing ? events->gate.on_retry(now) : events->gate.on_change(now);
    }
    carry_out(*events, decision);
}

// Handles commands in the order drain() gives them. One that throws is reported and the next still
// runs, and after_command is called for a failed command too.
void drain_queue(HostState& state) {
    for (const auto& command : state.queue.drain()) {
        try {
            apply(state.model, command, state.backend);
        } catch (...) {
            report_callback_fault("overlay command");
        }
        if (state.options.after_command) state.options.after_command(command, state.backend.last_stacked);
    }
}

// Runs on the host thread, as DestroyWindow works only for the thread that created the window. The
// wake hook goes first, so that later sends no longer post to a window about to vanish. HostState
// belongs to host_main and outlives both windows, so it can still be written to between the two
// DestroyWindow calls.
void shut_down(HWND host, HostState& state) {
    state.queue.attach_wake_hook(nullptr);
    apply(state.model, overlay::ConfigureDisplays{}, state.backend);
    KillTimer(host, kRetryTimerId);
    if (state.listener) DestroyWindow(state.listener);
    state.listener = nullptr;
    DestroyWindow(host);
    PostQuitMessage(0);
}

// WM_NCCREATE stores the HostState pointer and must go on to DefWindowProcW, whose result lets the
// creation continue. An exception is reported here, since it must not leave a noexcept procedure
// called by the system, and default handling follows.
LRESULT CALLBACK overlay_host_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    try {
        switch (message) {
            case WM_NCCREATE: {
                const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
                break;
            }
            case WM_DESTROY:
                return 0;
            case kOverlayWakeMessage:
                if (HostState* state = host_state(hwnd)) drain_queue(*state);
                return 0;
            case WM_TIMER:
                if (wparam != kRetryTimerId) break;
                // Window timers repeat; this one is meant to fire once.
                KillTimer(hwnd, kRetryTimerId);
                display_change(true);
                return 0;
            case kStopMessage:
                if (HostState* state = host_state(hwnd)) shut_down(hwnd, *state);
                return 0;
            default:
                break;
        }
    } catch (...) {
        report_callback_fault("overlay host window");
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK display_listener_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_DISPLAYCHANGE || message == WM_DPICHANGED) on_display_change_message();
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_class(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    RegisterClassW(&wc);  // a class this process registered before stays in use
}

void host_main(std::shared_ptr<OverlayHost::Shared> shared, OverlayHandle queue, core::engine::EngineSender sender,
               OverlayHostOptions options) noexcept {
    try {
        util::set_current_thread_name("dunmora-overlay");
        util::trim_current_stack();
        declare_dpi_awareness();
        // Takes its own copy of `enumerate`, which has to happen before `options` is moved into
        // HostState below.
        EventContext events(std::move(sender), options.enumerate, std::chrono::steady_clock::now());
        // In place before any window exists, so a display message during creation already finds
        // it.
        t_events = &events;

        HINSTANCE instance = GetModuleHandleW(nullptr);
        register_class(instance, kOverlayClass, overlay_wnd_proc);
        register_class(instance, kHostClass, overlay_host_wnd_proc);
        register_class(instance, kListenerClass, display_listener_wnd_proc);

        auto state = std::make_unique<HostState>(HostState{HostModel{}, queue, Win32Backend(instance), std::move(options)});
        HWND host = CreateWindowExW(0, kHostClass, L"", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    HWND_MESSAGE, nullptr, instance, state.get());
        if (!host) {
            log::error(kOverlayLogTarget, fmt::format("overlay: CreateWindowExW failed for the host window: {}",
                                                      desktop::windows::error_text(GetLastError())));
            t_events = nullptr;
            // Releases a caller blocked in wait_ready or stop, who would otherwise wait on a start
            // that cannot finish.
            shared->set_state(2);
            return;
        }
        events.host_window = host;

        // Message-only windows hear no broadcasts: this one hears the display changes.
        HWND listener = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kListenerClass, L"", WS_POPUP, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, nullptr);
        // Not fatal: the host runs on with its overlays, without this window as a source of
        // display changes.
        if (!listener)
            log::error(kOverlayLogTarget,
                       fmt::format("overlay: CreateWindowExW failed for the display listener window: {}",
                                   desktop::windows::error_text(GetLastError())));
        state->listener = listener;

        // Both handles are stored before the state becomes 1, so a stop that has waited for the
        // state finds a window to post to.
        shared->listener_window = reinterpret_cast<std::uintptr_t>(listener);
        shared->host_window = reinterpret_cast<std::uintptr_t>(host);
        // From now on every send posts the wake-up; this first one drains what was queued
        // before the window existed.
        queue.attach_wake_hook(std::make_shared<PostWakeHook>(host));
        PostMessageW(host, kOverlayWakeMessage, 0, 0);
        shared->set_state(1);

        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Cleared while `events` still exists. The handles go to 0 before the state becomes 2, so
        // a late stop posts to no window.
        t_events = nullptr;
        shared->host_window = 0;
        shared->listener_window = 0;
        shared->set_state(2);
    } catch (...) {
        report_callback_fault("overlay host thread");
        t_events = nullptr;
        shared->set_state(2);
    }
}

}  // namespace

void on_display_change_message() noexcept {
    try {
        display_change(false);
    } catch (...) {
        report_callback_fault("display change");
    }
}

// The value changes under the mutex so that a waiter cannot miss it between its test and its
// sleep; notifying after the release spares the woken thread a wait for the lock.
void OverlayHost::Shared::set_state(int value) {
    {
        std::lock_guard lock(mutex);
        state = value;
    }
    changed.notify_all();
}

// Returns a host even when the thread cannot be started: its state is then 2, so wait_ready
// answers false at once and stop has nothing to join.
std::unique_ptr<OverlayHost> OverlayHost::start(core::engine::EngineSender sender, OverlayHostOptions options) {
    OverlayHandle handle = options.queue ? *options.queue : OverlayHandle{};
    auto shared = std::make_shared<Shared>();
    std::unique_ptr<OverlayHost> host(new OverlayHost(handle, shared));
    try {
        // The thread holds its own reference to Shared, which therefore survives a detach and the
        // end of the OverlayHost.
        host->thread_ = std::thread(host_main, shared, handle, std::move(sender), std::move(options));
    } catch (const std::system_error& e) {
        log::error(kOverlayLogTarget, fmt::format("overlay: failed to start the overlay host thread: {}", e.what()));
        shared->set_state(2);
    }
    return host;
}

OverlayHost::~OverlayHost() {
    // Destroying a std::thread that is still joinable would terminate the program. Unlike
    // stop_within, this wait has no time limit.
    if (thread_.joinable()) stop();
}

bool OverlayHost::wait_ready(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [&] { return shared_->state != 0; });
    // False means a timeout as well as a host that failed to start or has already ended.
    return shared_->state == 1;
}

// Must not be called on the host thread, which cannot join itself. While the state is 0 there may
// be no window to post to, hence the wait before the post.
void OverlayHost::stop() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return shared_->state != 0; });
    }
    if (const auto host = shared_->host_window.load()) PostMessageW(reinterpret_cast<HWND>(host), kStopMessage, 0, 0);
    thread_.join();
}

bool OverlayHost::stop_within(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    // One deadline serves both waits: with a limit of 2000 ms and 300 spent on the start, 1700
    // remain for the end.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        if (shared_->changed.wait_until(lock, deadline, [&] { return shared_->state != 0; })) {
            lock.unlock();
            if (const auto host = shared_->host_window.load())
                PostMessageW(reinterpret_cast<HWND>(host), kStopMessage, 0, 0);
            // The state is tested again under the lock before sleeping, so a 2 set while the lock
            // was released is not missed.
            lock.lock();
            ended = shared_->changed.wait_until(lock, deadline, [&] { return shared_->state == 2; });
        }
    }
    if (!ended) {
        log::warn(kOverlayLogTarget, "overlay: the host thread did not end in time; the program ends without it");
        // Detached so that the destructor does not fall into the unbounded stop().
        thread_.detach();
        return false;
    }
    thread_.join();  // its loop has ended: the thread returns now
    return true;
}

void OverlayHost::detach() {
    // From here on the thread is not joinable, so stop and the destructor do nothing.
    if (thread_.joinable()) thread_.detach();
}

namespace {
// The program's hosts, until stop_overlay_hosts. Never destroyed: an end of the process
// without the orderly end (a fatal start) must not wait for them in a static destructor.
util::StartedList<OverlayHost>& program_hosts() {
    static auto* hosts = new util::StartedList<OverlayHost>;
    return *hosts;
}
}  // namespace

OverlayHandle spawn_overlay_host(core::engine::EngineSender sender) {
    auto host = OverlayHost::start(std::move(sender));
    // Taken before the move below empties `host`.
    auto handle = host->handle();
    program_hosts().add(std::move(host));
    return handle;
}

bool stop_overlay_hosts() {
    bool ended = true;
    // The call stands before &&, so the remaining hosts are stopped even after one has failed. The
    // limit applies to each host, so the waits can add up.
    for (auto& host : program_hosts().take()) ended = host->stop_within(log::kThreadEndLimit) && ended;
    return ended;
}

}  // namespace dunmora::platform::windows
