// A small pool of threads for the blocking work of the asynchronous IPC commands (window
// enumeration, process queries, icon extraction), so that it never runs on the thread that
// delivers the calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dunmora::ipc {

class WorkerPool {
public:
    using Job = std::function<void()>;
    // Told the text of an exception that left its job (describe_exception's message), on the
    // worker, so that the job's caller still gets its answer.
    using Failed = std::function<void(const std::string& text)>;

    // Up to `threads` workers (at least one), named `name` and their number. A worker starts
    // only when a job finds every started worker busy, so an unused pool holds no threads.
    explicit WorkerPool(std::size_t threads = 2, std::string name = "dunmora-ipc");
    ~WorkerPool();  // shutdown()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job; false (and the job left with the caller) once the pool is shutting
    // down. An exception that leaves the job goes to `failed` (without one it is logged);
    // the worker goes on with the next job either way.
    bool submit(Job&& job, Failed failed = {});

    // Takes no more jobs, lets the workers finish the queued ones and joins them. Idempotent;
    // must not be called from one of the pool's own jobs.
    void shutdown();

    // The workers started so far (at most the number the pool was made with).
    std::size_t size() const;

private:
    void run(std::size_t index);

    std::string name_;
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    struct Queued {
        Job job;
        Failed failed;
    };
    std::deque<Queued> jobs_;
    bool stopping_ = false;
    std::size_t idle_ = 0;  // started workers waiting for a job
    std::vector<std::thread> threads_;
};

}  // namespace dunmora::ipc
