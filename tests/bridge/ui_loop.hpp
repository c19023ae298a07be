// The UI thread of the bridge tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dunmora::testing {

// The UI thread: runs posted tasks one at a time, in order.
class UiLoop {
public:
    UiLoop() : thread_([this] { run(); }) {}
    // Blocks until the tasks still queued have run; not to be called from a task, as a thread
    // cannot join itself.
    ~UiLoop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
            // Empty here means stop_ is set: the wait ends with an empty queue for no other
            // reason.
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Released while the task runs, so that the task can itself call post() without
            // deadlock.
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    // Declared last: run() starts during construction and uses the members above, which must exist
    // by then.
    std::thread thread_;
};

}  // namespace dunmora::testing
