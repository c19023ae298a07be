#include "infra/periodic_jobs.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>

#include "log/owned_thread.hpp"
#include "log/panic.hpp"

namespace dunmora::infra {
namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    std::chrono::milliseconds interval;
    std::function<void()> run;
    Clock::time_point due;
};

// Lives to the end of the process; its thread runs from the first job to stop_periodic_jobs.
struct Schedule {
    std::mutex mutex;
    std::condition_variable added;
    std::list<Job> jobs;  // guarded by `mutex`; a job running stays in the list
    bool stopping = false;
    log::OwnedThread thread;

    void loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            auto next = jobs.end();
            for (auto it = jobs.begin(); it != jobs.end(); ++it)
                if (next == jobs.end() || it->due < next->due) next = it;
            if (next == jobs.end()) {
                added.wait(lock);
                continue;
            }
            if (Clock::now() < next->due) {
                added.wait_until(lock, next->due);  // a new job may be due sooner, or the end
                continue;
            }
            lock.unlock();
            bool failed = false;
            log::run_guarded("", [&] {
                failed = true;
                next->run();
                failed = false;
            });
            lock.lock();
            if (failed) jobs.erase(next);  // list iterators stay valid while jobs are added
            else next->due = Clock::now() + next->interval;
        }
    }
};

Schedule& schedule() {
    static Schedule* s = new Schedule;
    return *s;
}

}  // namespace

void run_periodically(std::chrono::milliseconds interval, std::function<void()> job) {
    Schedule& s = schedule();
    std::lock_guard lock(s.mutex);
    if (s.stopping) return;
    if (!s.thread.joinable()) {
        try {
            s.thread = log::OwnedThread("dunmora-maintenance", [&s] { s.loop(); });
        } catch (const std::system_error&) {
            log::panic("failed to spawn thread");
        }
    }
    s.jobs.push_back(Job{interval, std::move(job), Clock::now() + interval});
    s.added.notify_one();
}

bool stop_periodic_jobs() {
    Schedule& s = schedule();
    std::list<Job> jobs;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.added.notify_all();
    const bool ended = s.thread.join_within(log::kThreadEndLimit);
    {
        // What the jobs hold goes here, outside the lock; a later job starts the thread again.
        std::lock_guard lock(s.mutex);
        if (ended) {
            jobs.swap(s.jobs);
            s.stopping = false;
        }
    }
    return ended;
}

}  // namespace dunmora::infra
