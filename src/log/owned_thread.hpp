// A thread of ours that its owner ends: it carries its name, its body runs under run_guarded
// (an exception that leaves it is reported as a fault and ends only the thread), and the owner, once it has
// told the body to stop by the body's own signal (a closed channel, a stop flag, a quit
// message), joins it with a bound. A body that has not returned within the bound is let go
// with a warning, so that the program's end is never held by it; it is reported ended only
// once it really has. What a body that may be let go touches must be its own (shared with
// the owner, never the owner's alone).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "log/log.hpp"
#include "log/panic.hpp"
#include "util/thread_name.hpp"

namespace dunmora::log {

// How long the end of the program waits for one of its threads once it was told to stop.
inline constexpr std::chrono::milliseconds kThreadEndLimit{5000};

class OwnedThread {
public:
    OwnedThread() = default;

    // Starts `body` on a new thread named `name`; throws std::system_error as std::thread does.
    template <class F>
    OwnedThread(std::string name, F body) : name_(name), ended_(std::make_shared<Ended>()) {
        thread_ = spawn_guarded(std::move(name), [name = name_, ended = ended_, body = std::move(body)]() mutable {
            util::set_current_thread_name(name.c_str());
            struct Mark {
                Ended& ended;
                ~Mark() {
                    {
                        std::lock_guard lock(ended.mutex);
                        ended.done = true;
                    }
                    ended.changed.notify_all();
                }
            } mark{*ended};
            // The body, and what it holds, is gone before the end is marked (also when it throws).
            F run = std::move(body);
            run();
        });
    }

    OwnedThread(OwnedThread&& other) noexcept
        : name_(std::move(other.name_)),
          ended_(std::move(other.ended_)),
          thread_(std::move(other.thread_)),
          let_go_(std::exchange(other.let_go_, false)) {}
    OwnedThread& operator=(OwnedThread&& other) noexcept {
        if (this != &other) {
            if (thread_.joinable()) join_within(kThreadEndLimit);
            name_ = std::move(other.name_);
            ended_ = std::move(other.ended_);
            thread_ = std::move(other.thread_);
            let_go_ = std::exchange(other.let_go_, false);
        }
        return *this;
    }
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // The owner tells the body to stop before; this only waits (not again for a thread that
    // was let go).
    ~OwnedThread() {
        if (thread_.joinable()) join_within(kThreadEndLimit);
    }

    // Started and neither joined nor let go.
    bool joinable() const { return thread_.joinable(); }
    std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

    // True once the body has returned (or for a thread never started).
    bool ended() const {
        if (!ended_) return true;
        std::lock_guard lock(ended_->mutex);
        return ended_->done;
    }

    // Whether the thread was let go (its body may still run; see ended()).
    bool let_go() const { return let_go_; }

    // Waits at most `limit` for the body to return, then joins the thread: true once it has
    // ended. A body still running after `limit`, or this call made from the thread itself,
    // lets the thread go (a warning for the former) and gives false. Idempotent; a thread
    // let go before is waited for in the same way (it cannot be joined any more) and gives
    // true only once its body has returned.
    bool join_within(std::chrono::milliseconds limit) {
        if (!thread_.joinable()) return !let_go_ || wait_ended(limit);
        if (thread_.get_id() == std::this_thread::get_id()) {
            let_go_ = true;
            thread_.detach();
            return false;
        }
        if (!wait_ended(limit)) {
            log::warn("dunmora_lib::threads", "thread " + name_ + " did not end in time; the program ends without it");
            let_go_ = true;
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };

    bool wait_ended(std::chrono::milliseconds limit) {
        if (!ended_) return true;
        std::unique_lock lock(ended_->mutex);
        return ended_->changed.wait_for(lock, limit, [&] { return ended_->done; });
    }

    std::string name_;
    std::shared_ptr<Ended> ended_;
    std::thread thread_;
    bool let_go_ = false;
};

}  // namespace dunmora::log
