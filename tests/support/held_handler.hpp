// A handler that does not return until the test releases it (at most 30 seconds, so that a
// failed test still ends), and the end of a thread that is held in it, timed against a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

namespace dunmora::testing {

class HeldHandler {
public:
    // The handler's body: counts the call, then waits to be released.
    void hold() {
        std::unique_lock lock(mutex_);
        ++calls_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    }
    bool wait_calls(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_ >= count; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool released_ = false;
};

// What `stop(bound)` did while a thread of its owner was held: whether it returned within
// 5 seconds, its answer and how long it took. A stop that did not return in time releases
// the handler, so that the test ends.
struct HeldStop {
    bool in_time = false;
    bool ended = false;
    std::chrono::steady_clock::duration took{};
};
template <class Stop>
HeldStop stop_while_held(Stop&& stop, std::chrono::milliseconds bound, HeldHandler& held) {
    HeldStop out;
    const auto before = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&stop, bound] { return stop(bound); });
    out.in_time = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    out.took = std::chrono::steady_clock::now() - before;
    if (!out.in_time) held.release();
    out.ended = stopped.get();
    return out;
}

}  // namespace dunmora::testing
