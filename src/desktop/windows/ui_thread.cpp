// The UI loop on Windows: the thread's message loop, with a message-only window that runs
// the queued tasks when it is woken by a private message.
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "desktop/ui_thread.hpp"
#include "log/panic.hpp"
#include "util/stack_trim.hpp"

namespace dunmora::desktop {

namespace {

constexpr const wchar_t* kUiWindowClass = L"DunmoraUiThread";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kEndLoop = WM_APP + 2;

}  // namespace

// The mutex guards the queue and the flags below it. Tasks are meant to run on the thread that
// runs the loop, while post() and request_exit() reach them from elsewhere through a window
// message.
struct UiThread::Impl {
    HWND window = nullptr;
    mutable std::mutex mutex;
    std::deque<Task> queue;
    // True while a kRunTasks message is under way, so three posts in a row send one message and
    // run as one batch of three.
    bool wake_pending = false;
    bool exit_requested = false;
    bool ended = false;
    int exit_code = 0;

    void run_tasks() {
        std::deque<Task> batch;
        {
            std::lock_guard lock(mutex);
            wake_pending = false;
            // Taking the whole queue lets the tasks run without the mutex, so a task may call
            // post() itself. Its new task lands in the emptied queue and, with wake_pending
            // cleared above, sends a new message.
            batch.swap(queue);
        }
        for (auto& task : batch) {
            {
                std::lock_guard lock(mutex);
                // Once an exit is requested, the rest of the batch is dropped without running.
                if (exit_requested) return;
            }
            log::run_guarded("main", task);
        }
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
            case kRunTasks:
                // Null for messages that arrive while CreateWindowExW is still running, before the
                // constructor stores the pointer.
                if (self) self->run_tasks();
                return 0;
            case kEndLoop:
                PostQuitMessage(static_cast<int>(wparam));
                return 0;
            default:
                return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }
};

UiThread::UiThread() : impl_(std::make_unique<Impl>()), owner_(std::this_thread::get_id()) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Impl::window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kUiWindowClass;
    RegisterClassW(&wc);  // a second UiThread in the process finds the class registered
    impl_->window = CreateWindowExW(0, kUiWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (impl_->window) SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

UiThread::~UiThread() {
    if (impl_->window) DestroyWindow(impl_->window);
}

bool UiThread::post(Task task) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->ended || impl_->exit_requested || !impl_->window) return false;
    impl_->queue.push_back(std::move(task));
    if (!impl_->wake_pending) {
        if (!PostMessageW(impl_->window, kRunTasks, 0, 0)) {
            // The lock has been held since the push, so the last entry is still this task; false
            // therefore means it will not run.
            impl_->queue.pop_back();
            return false;
        }
        impl_->wake_pending = true;
    }
    return true;
}

int UiThread::run() {
    util::trim_current_stack();  // what the start-up before the loop touched
    MSG msg;
    int code = 0;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Declared outside the locked block so that leftover tasks are destroyed after the mutex is
    // released; a destructor that calls post() then gets false instead of a deadlock.
    std::deque<Task> left;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ended = true;
        code = impl_->exit_code;
        left.swap(impl_->queue);
    }
    return code;
}

void UiThread::request_exit(int code) {
    {
        std::lock_guard lock(impl_->mutex);
        // The first request wins: after request_exit(0), a later request_exit(3) changes nothing.
        if (impl_->exit_requested) return;
        impl_->exit_requested = true;
        impl_->exit_code = code;
    }
    // PostQuitMessage ends the loop of the thread that calls it, so the request travels to the
    // window's thread as a message.
    if (impl_->window) PostMessageW(impl_->window, kEndLoop, static_cast<WPARAM>(code), 0);
}

bool UiThread::exit_requested() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->exit_requested;
}

}  // namespace dunmora::desktop
