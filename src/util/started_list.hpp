// The things a part of the program started and must end at the program's orderly end (its
// threads, its hosts), collected from whichever thread starts them. The ender takes them all
// at once and ends them outside the lock.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dunmora::util {

template <class T>
class StartedList {
public:
    void add(std::unique_ptr<T> started) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(started));
    }

    std::vector<std::unique_ptr<T>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace dunmora::util
