// The UI loop without a window system: a locked task queue and a condition variable.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "desktop/ui_thread.hpp"
#include "log/panic.hpp"

namespace dunmora::desktop {

struct UiThread::Impl {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> queue;
    bool exit_requested = false;
    bool ended = false;
    int exit_code = 0;
};

UiThread::UiThread() : impl_(std::make_unique<Impl>()), owner_(std::this_thread::get_id()) {}
UiThread::~UiThread() = default;

bool UiThread::post(Task task) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ended || impl_->exit_requested) return false;
        impl_->queue.push_back(std::move(task));
    }
    impl_->ready.notify_one();
    return true;
}

int UiThread::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(impl_->mutex);
            impl_->ready.wait(lock, [&] { return impl_->exit_requested || !impl_->queue.empty(); });
            if (impl_->exit_requested) {
                impl_->ended = true;
                std::deque<Task> left;
                left.swap(impl_->queue);
                const int code = impl_->exit_code;
                lock.unlock();
                return code;
            }
            task = std::move(impl_->queue.front());
            impl_->queue.pop_front();
        }
        log::run_guarded("main", task);
    }
}

void UiThread::request_exit(int code) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->exit_requested) return;
        impl_->exit_requested = true;
        impl_->exit_code = code;
    }
    impl_->ready.notify_one();
}

bool UiThread::exit_requested() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->exit_requested;
}

}  // namespace dunmora::desktop
