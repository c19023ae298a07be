// Waiting on a condition with a deadline, polled every few milliseconds.
#pragma once

#include <chrono>
#include <thread>

namespace dunmora::testing {

// True once `condition()` holds; false when it still does not after `limit`.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace dunmora::testing
