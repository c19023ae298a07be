// A small pool of threads for the blocking work of the asynchronous IPC commands (window
// enumeration, process queries, icon extraction), so that it never runs on the thread that
// delivers the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/owned_thread.hpp"

namespace dunmora::ipc {

class WorkerPool {
public:
    using Job = std::function<void()>;
    // Told the text of an exception that left its job (describe_exception's message), on the
    // worker, so that the job's caller still gets its answer.
    using Failed = std::function<void(const std::string& text)>;
    // Told, in place of the job, that the pool ended before the job ran (its caller is then
    // answered kShuttingDownText); on the thread that shuts the pool down.
    using Refused = std::function<void()>;

    // Up to `threads` workers (at least one), named `name` and their number. A worker starts
    // only when a job finds every started worker busy, so an unused pool holds no threads.
    explicit WorkerPool(std::size_t threads = 2, std::string name = "dunmora-ipc");
    ~WorkerPool();  // shutdown(), unless one was made
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job; false (and the job left with the caller) once the pool is shutting
    // down. An exception that leaves the job goes to `failed` (without one it is logged);
    // the worker goes on with the next job either way.
    bool submit(Job&& job, Failed failed = {}, Refused refused = {});

    // The program's end: takes no more jobs, refuses the queued ones (each job's `refused`,
    // not the job, is run) and joins the workers once the jobs they run have returned, all
    // within `limit`; a worker whose job outlives it is let go (what it uses is its own).
    // True once every worker has ended; a later call waits again for a worker let go (the
    // destructor does not). Idempotent; must not be called from one of the pool's own jobs.
    bool shutdown(std::chrono::milliseconds limit = log::kThreadEndLimit);

    // The workers started so far (at most the number the pool was made with).
    std::size_t size() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dunmora::ipc
