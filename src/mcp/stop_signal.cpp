/*
 * Keeps a one-shot flag and its callbacks under one mutex: the first fire() runs what was
 * registered, and later registrations run in on_fire() itself.
 */
#include "mcp/stop_signal.hpp"

namespace dunmora::mcp {

std::shared_ptr<StopSignal> StopSignal::create() { return std::make_shared<StopSignal>(); }

std::shared_ptr<StopSignal> StopSignal::child() {
    auto c = create();
    // The stored callback owns the child, keeping it alive until this signal fires or is
    // destroyed.
    on_fire([c] { c->fire(); });
    return c;
}

void StopSignal::fire() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (fired_) return;
        fired_ = true;
        callbacks.swap(callbacks_);
    }
    // Run unlocked, so a callback may use this signal without deadlocking.
    for (auto& cb : callbacks) cb();
}

bool StopSignal::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void StopSignal::on_fire(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!fired_) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

}  // namespace dunmora::mcp
