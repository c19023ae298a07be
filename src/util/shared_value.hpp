// A value shared between threads behind a read-write lock: many readers take copies, one
// writer replaces it.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace dunmora::util {

template <class T>
class SharedValue {
public:
    SharedValue() = default;
    explicit SharedValue(T value) : value_(std::move(value)) {}

    // A copy taken under the read lock.
    T read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    // Replaces the value under the write lock.
    void write(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }

    // Runs f on the value under the read lock, without copying it.
    template <class F>
    decltype(auto) with_read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace dunmora::util
