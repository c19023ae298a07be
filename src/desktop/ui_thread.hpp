// The UI thread: the program's main thread runs its message loop here, and every part that
// must act on the UI thread (IPC commands from the settings window, tray and hotkey
// callbacks, second-start arguments) hands its work over with post(), which never blocks.
//
// Windows: a hidden message-only window of the UI thread is woken with PostMessage and runs
// the queued tasks between the thread's other window messages. Elsewhere: a plain task loop
// (for the native tests).
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace dunmora::desktop {

class UiThread {
public:
    using Task = std::function<void()>;

    // Made on the thread that will call run(); that thread is the UI thread.
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Queues `task` to run on the UI thread, after the tasks queued before it. Callable from
    // any thread, also from the UI thread itself; returns at once. False (and the task is
    // dropped) once the loop has ended or could not be woken.
    bool post(Task task);

    // Runs the loop until request_exit; returns the requested exit code. Tasks still queued
    // when the loop ends are dropped. Call it once, on the UI thread.
    int run();

    // Ends the loop with `code` (the first request's code counts). Callable from any thread;
    // the loop finishes the task it is running first.
    void request_exit(int code);

    // Whether the calling thread is the UI thread.
    bool is_ui_thread() const { return std::this_thread::get_id() == owner_; }

    // Whether an exit has been requested.
    bool exit_requested() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread::id owner_;
};

}  // namespace dunmora::desktop
