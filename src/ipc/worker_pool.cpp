#include "ipc/worker_pool.hpp"

#include <system_error>

#include "log/log.hpp"
#include "log/panic.hpp"
#include "util/thread_name.hpp"

namespace dunmora::ipc {

WorkerPool::WorkerPool(std::size_t threads, std::string name) : name_(std::move(name)), limit_(threads == 0 ? 1 : threads) {
    threads_.reserve(limit_);
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(Job&& job, Failed failed) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back({std::move(job), std::move(failed)});
        if (idle_ < jobs_.size() && threads_.size() < limit_) {
            const std::size_t index = threads_.size();
            try {
                threads_.push_back(log::spawn_guarded(name_ + "-" + std::to_string(index), [this, index] { run(index); }));
            } catch (const std::system_error&) {
                // With no worker at all the job would never run: it goes back to the caller.
                if (threads_.empty()) {
                    job = std::move(jobs_.back().job);
                    jobs_.pop_back();
                    return false;
                }
            }
        }
    }
    ready_.notify_one();
    return true;
}

std::size_t WorkerPool::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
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

namespace {

// A job that threw: its caller hears of it through `failed`; one that fails in turn, or no
// `failed` at all, leaves a log line. Never a fault: the worker goes on.
void failed(const WorkerPool::Failed& failed, std::exception_ptr error, const std::string& thread_name) {
    const std::string text = log::describe_exception(error).message.value_or("unknown failure");
    if (failed) {
        try {
            failed(text);
            return;
        } catch (...) {
        }
    }
    log::error("dunmora_lib::ipc", thread_name + ": a job failed: " + text);
}

}  // namespace

void WorkerPool::run(std::size_t index) {
    const std::string thread_name = name_ + "-" + std::to_string(index);
    util::set_current_thread_name(thread_name.c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing left to do
        Queued queued = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            queued.job();
        } catch (...) {
            failed(queued.failed, std::current_exception(), thread_name);
        }
        queued = {};  // release what the job holds before waiting again
        lock.lock();
    }
}

}  // namespace dunmora::ipc
