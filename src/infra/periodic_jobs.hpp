// One thread for the maintenance jobs that sleep far longer than they run (the temp clean-up,
// the log retention): every thread costs its stack, under Wine some 1 MB of memory each.
#pragma once

#include <chrono>
#include <functional>

namespace dunmora::infra {

// `job` runs on the maintenance thread every `interval`, the first time one interval after
// this call, the next one interval after the end of the last; the thread starts with the first
// job. A job that throws is reported as a fault of the thread and runs no more; the others go
// on. A thread that cannot be started is a fault ("failed to spawn thread").
// Jobs given while the thread is being stopped are dropped.
void run_periodically(std::chrono::milliseconds interval, std::function<void()> job);

// The program's end: the thread ends after the job it runs now (at once while it waits) and
// is joined within log::kThreadEndLimit (or `limit`), and the jobs are dropped. True once it
// has ended (or never started); a job given afterwards starts the thread again. A thread
// whose job outlives the bound is let go with its jobs: false, now and at every later stop
// until that job has returned and the thread has ended; jobs given meanwhile are dropped.
bool stop_periodic_jobs();
bool stop_periodic_jobs(std::chrono::milliseconds limit);

}  // namespace dunmora::infra
