#include "ipc/worker_pool.hpp"

#include "log/panic.hpp"
#include "util/thread_name.hpp"

namespace dunmora::ipc {

WorkerPool::WorkerPool(std::size_t threads, std::string name) : name_(std::move(name)) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        const std::string thread_name = name_ + "-" + std::to_string(i);
        threads_.push_back(log::spawn_guarded(thread_name, [this, i] { run(i); }));
    }
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(Job&& job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void WorkerPool::run(std::size_t index) {
    const std::string thread_name = name_ + "-" + std::to_string(index);
    util::set_current_thread_name(thread_name.c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to do
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The job answers its caller itself; a failure past that point has no one to go to.
        }
        job = nullptr;  // release what the job holds before waiting again
        lock.lock();
    }
}

}  // namespace dunmora::ipc
