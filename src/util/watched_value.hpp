// A shared value whose readers can wait for it to change: many readers take copies, one
// writer replaces it, and a watcher sleeps until the value is different from what it saw
// (or someone asks it to look again), without waking in between.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace dunmora::util {

template <class T>
class WatchedValue {
public:
    WatchedValue() = default;
    explicit WatchedValue(T value) : value_(std::move(value)) {}

    // A copy taken under the read lock.
    T read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    // Runs f on the value under the read lock, without copying it.
    template <class F>
    decltype(auto) with_read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // Replaces the value; the watchers wake only when it differs from the one held.
    void write(T value) {
        {
            std::unique_lock lock(mutex_);
            if (value_ == value) return;
            value_ = std::move(value);
            ++version_;
        }
        changed_.notify_all();
    }

    // Wakes the watchers as a change would, the value unchanged.
    void poke() {
        {
            std::unique_lock lock(mutex_);
            ++version_;
        }
        changed_.notify_all();
    }

    // Counts the changes and pokes; a value read after version() is at least that new.
    std::uint64_t version() const {
        std::shared_lock lock(mutex_);
        return version_;
    }

    // Waits until the version differs from `seen`; returns the version then.
    std::uint64_t wait_change(std::uint64_t seen) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return version_ != seen; });
        return version_;
    }

private:
    mutable std::shared_mutex mutex_;
    mutable std::condition_variable_any changed_;
    T value_{};
    std::uint64_t version_ = 0;
};

}  // namespace dunmora::util
