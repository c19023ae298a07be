// The calls a thread makes into its owner's callback, when the thread may outlive the owner
// (it is let go at the end): each call goes through only while the gate is open, and closing
// it waits, with a bound, for a call under way. Shared by the thread and its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace dunmora::util {

class CallGate {
public:
    // Runs `call` unless the gate is closed; true when it ran.
    template <class F>
    bool pass(F&& call) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            ++inside_;
        }
        struct Leave {
            CallGate& gate;
            ~Leave() {
                {
                    std::lock_guard lock(gate.mutex_);
                    --gate.inside_;
                }
                gate.changed_.notify_all();
            }
        } leave{*this};
        std::forward<F>(call)();
        return true;
    }

    // No call starts from now on; waits at most `limit` for those under way: true once none
    // is. Idempotent.
    bool close_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        closed_ = true;
        return changed_.wait_for(lock, limit, [&] { return inside_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t inside_ = 0;
    bool closed_ = false;
};

}  // namespace dunmora::util
