// A flag that any thread may fire once; callbacks run on the firing thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dunmora::mcp {

class StopSignal {
public:
    static std::shared_ptr<StopSignal> create();
    // A signal that fires whenever this one does.
    std::shared_ptr<StopSignal> child();
    void fire();
    bool fired() const;
    // Runs `callback` when the signal fires, at once when it already has.
    void on_fire(std::function<void()> callback);

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::vector<std::function<void()>> callbacks_;
};

}  // namespace dunmora::mcp
