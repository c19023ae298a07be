// The maintenance thread's jobs and its stops. Also built with AddressSanitizer
// (periodic_jobs_asan_tests): a stop that freed what a thread let go still uses shows there
// as a fault.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "infra/periodic_jobs.hpp"
#include "support/eventually.hpp"

namespace dunmora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(PeriodicJobs, JobsOfAnyIntervalShareOneThreadAndAJobThatThrowsRunsNoMore) {
    // The jobs outlive the test (the maintenance thread keeps them): they hold their state.
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::atomic<int> fast{0}, slow{0}, failing{0};
        void note(std::atomic<int>& count) {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++count;
        }
    };
    auto seen = std::make_shared<Seen>();
    infra::run_periodically(30ms, [seen] { seen->note(seen->fast); });
    infra::run_periodically(10ms, [seen] {
        seen->note(seen->failing);
        throw std::runtime_error("a job that fails");
    });
    infra::run_periodically(70ms, [seen] { seen->note(seen->slow); });
    ASSERT_TRUE(eventually([&] { return seen->fast >= 4 && seen->slow >= 2; }));
    EXPECT_EQ(seen->failing.load(), 1);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->threads.size(), 1u);
    EXPECT_EQ(seen->threads.count(std::this_thread::get_id()), 0u);
}

TEST(PeriodicJobs, StopEndsTheThreadInItsWaitAndDropsTheJobsAndALaterJobStartsItAgain) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    const std::weak_ptr<std::atomic<int>> held = runs;
    infra::run_periodically(1ms, [runs] { ++*runs; });
    infra::run_periodically(std::chrono::hours(24), [runs] {});  // the thread waits a day for this one
    ASSERT_TRUE(eventually([&] { return *runs >= 1; }));
    runs.reset();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(infra::stop_periodic_jobs());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(held.expired()) << "the jobs are dropped with the thread";

    auto again = std::make_shared<std::atomic<int>>(0);
    infra::run_periodically(1ms, [again] { ++*again; });
    ASSERT_TRUE(eventually([&] { return *again >= 1; }));
    EXPECT_TRUE(infra::stop_periodic_jobs());
}

// A job that outlives a stop's bound: the thread is let go with its jobs. A second stop
// finds it still running and answers false again, leaving its list alone; a job given
// meanwhile is dropped rather than start a second loop over the same list. Once the job has
// returned, the thread ends (it was told to stop) and the next stop answers true.
TEST(PeriodicJobs, AThreadLetGoAtAStopKeepsItsJobsUntilItHasEnded) {
    ASSERT_TRUE(infra::stop_periodic_jobs());  // no job of an earlier test
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, released = false;
        int runs = 0;
    };
    auto held = std::make_shared<Held>();
    infra::run_periodically(1ms, [held] {
        std::unique_lock lock(held->mutex);
        held->inside = true;
        ++held->runs;
        held->changed.notify_all();
        held->changed.wait_for(lock, 30s, [&] { return held->released; });
    });
    {
        std::unique_lock lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, 10s, [&] { return held->inside; }));
    }
    auto release = [&] {
        {
            std::lock_guard lock(held->mutex);
            held->released = true;
        }
        held->changed.notify_all();
    };

    EXPECT_FALSE(infra::stop_periodic_jobs(50ms)) << "the job is still running";
    EXPECT_FALSE(infra::stop_periodic_jobs(50ms)) << "a thread let go was reported ended while its job runs";
    auto late = std::make_shared<std::atomic<int>>(0);
    infra::run_periodically(1ms, [late] { ++*late; });

    release();
    EXPECT_TRUE(infra::stop_periodic_jobs(10s)) << "the thread did not end once its job had returned";
    EXPECT_EQ(late->load(), 0) << "a job given while the thread was stopping ran";
    {
        std::lock_guard lock(held->mutex);
        EXPECT_EQ(held->runs, 1) << "the thread went on after its stop";
    }

    // The schedule works again afterwards.
    auto again = std::make_shared<std::atomic<int>>(0);
    infra::run_periodically(1ms, [again] { ++*again; });
    ASSERT_TRUE(eventually([&] { return *again >= 1; }));
    EXPECT_TRUE(infra::stop_periodic_jobs());
    EXPECT_EQ(late->load(), 0);
}

}  // namespace
}  // namespace dunmora
