#include "ipc/worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "log/log.hpp"
#include "log/panic.hpp"

namespace dunmora::ipc {

// Shared by the pool and its workers: a worker let go at the end keeps it as long as it runs.
struct WorkerPool::State {
    std::string name;
    std::size_t limit = 1;
    std::mutex mutex;
    std::condition_variable ready;
    struct Queued {
        Job job;
        Failed failed;
        Refused refused;
    };
    std::deque<Queued> jobs;
    bool stopping = false;
    std::size_t idle = 0;  // started workers waiting for a job
    // Added to while not stopping (under `mutex`); joined by the shutdowns, one at a time.
    std::vector<log::OwnedThread> threads;
    std::mutex shutdown_mutex;
    bool shut_down = false;  // under shutdown_mutex

    void run(const std::string& thread_name);
};

WorkerPool::WorkerPool(std::size_t threads, std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->limit = threads == 0 ? 1 : threads;
    state_->threads.reserve(state_->limit);
}

WorkerPool::~WorkerPool() {
    // After a shutdown the workers are joined or let go: they are not waited for again here.
    bool shut_down = false;
    {
        std::lock_guard lock(state_->shutdown_mutex);
        shut_down = state_->shut_down;
    }
    if (!shut_down) shutdown();
}

bool WorkerPool::submit(Job&& job, Failed failed, Refused refused) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return false;
        s.jobs.push_back({std::move(job), std::move(failed), std::move(refused)});
        if (s.idle < s.jobs.size() && s.threads.size() < s.limit) {
            const std::string thread_name = s.name + "-" + std::to_string(s.threads.size());
            try {
                s.threads.emplace_back(thread_name, [state = state_, thread_name] { state->run(thread_name); });
            } catch (const std::system_error&) {
                // With no worker at all the job would never run: it goes back to the caller.
                if (s.threads.empty()) {
                    job = std::move(s.jobs.back().job);
                    s.jobs.pop_back();
                    return false;
                }
            }
        }
    }
    s.ready.notify_one();
    return true;
}

std::size_t WorkerPool::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads.size();
}

bool WorkerPool::shutdown(std::chrono::milliseconds limit) {
    State& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::lock_guard shutdown_lock(s.shutdown_mutex);
    std::deque<State::Queued> refused;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        refused.swap(s.jobs);
    }
    s.ready.notify_all();
    for (auto& queued : refused) {
        if (!queued.refused) continue;
        try {
            queued.refused();
        } catch (...) {
            log::error("dunmora_lib::ipc", s.name + ": a refused job's answer failed: " +
                                               log::describe_exception(std::current_exception()).message.value_or("unknown failure"));
        }
    }
    refused.clear();  // what the refused jobs hold goes now
    // No worker is added once stopping: the list is this call's alone. A worker let go by an
    // earlier shutdown is waited for again (it has ended only once its job has returned).
    bool ended = true;
    for (auto& thread : s.threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ended = thread.join_within(std::max(left, std::chrono::milliseconds(0))) && ended;
    }
    s.shut_down = true;
    return ended;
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

void WorkerPool::State::run(const std::string& thread_name) {
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        --idle;
        if (stopping) return;  // the queued jobs are refused by the shutdown
        Queued queued = std::move(jobs.front());
        jobs.pop_front();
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
