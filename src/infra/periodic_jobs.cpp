#include "infra/periodic_jobs.hpp"

#include <condition_variable>
#include <list>
#include <memory>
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

// What one run of the loop works on: shared by the loop and the schedule, so that a loop let
// go at a stop (its job outlived the bound) keeps its list for as long as it runs.
struct Jobs {
    std::mutex mutex;
    std::condition_variable added;
    std::list<Job> list;  // guarded by `mutex`; a job running stays in the list
    bool stopping = false;

    void loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            auto next = list.end();
            for (auto it = list.begin(); it != list.end(); ++it)
                if (next == list.end() || it->due < next->due) next = it;
            if (next == list.end()) {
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
            if (failed) list.erase(next);  // list iterators stay valid while jobs are added
            else next->due = Clock::now() + next->interval;
        }
    }
};

// Lives to the end of the process; its thread runs from the first job to stop_periodic_jobs.
struct Schedule {
    std::mutex stop_mutex;  // one stop at a time; held while the thread is joined
    std::mutex mutex;       // guards `jobs` (the pointer); taken before jobs->mutex
    std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();
    // Started by a job given while the list is not stopping, joined by a stop once it is.
    log::OwnedThread thread;
};

Schedule& schedule() {
    static Schedule* s = new Schedule;
    return *s;
}

}  // namespace

void run_periodically(std::chrono::milliseconds interval, std::function<void()> job) {
    Schedule& s = schedule();
    std::lock_guard lock(s.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    if (s.jobs->stopping) return;
    if (!s.thread.joinable()) {
        try {
            s.thread = log::OwnedThread("dunmora-maintenance", [jobs = s.jobs] { jobs->loop(); });
        } catch (const std::system_error&) {
            log::panic("failed to spawn thread");
        }
    }
    s.jobs->list.push_back(Job{interval, std::move(job), Clock::now() + interval});
    s.jobs->added.notify_one();
}

bool stop_periodic_jobs() { return stop_periodic_jobs(log::kThreadEndLimit); }

bool stop_periodic_jobs(std::chrono::milliseconds limit) {
    Schedule& s = schedule();
    std::lock_guard stop_lock(s.stop_mutex);
    std::shared_ptr<Jobs> jobs;
    {
        std::lock_guard lock(s.mutex);
        jobs = s.jobs;
        std::lock_guard jobs_lock(jobs->mutex);
        jobs->stopping = true;
    }
    jobs->added.notify_all();
    // A loop let go at an earlier stop is waited for again: it has ended only once it has
    // returned, and until then its list stays as it is.
    if (!s.thread.join_within(limit)) return false;
    // The loop has ended: what the jobs hold goes here, and a later job starts the thread
    // again on a new list.
    std::list<Job> dropped;
    {
        std::lock_guard lock(s.mutex);
        std::lock_guard jobs_lock(jobs->mutex);
        dropped.swap(jobs->list);
        s.jobs = std::make_shared<Jobs>();
    }
    return true;
}

}  // namespace dunmora::infra
