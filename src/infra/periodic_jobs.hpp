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
// is joined within log::kThreadEndLimit, and the jobs are dropped. True once it has ended (or
// never started). A job given afterwards starts the thread again.
bool stop_periodic_jobs();

}  // namespace dunmora::infra
