// Message channels between threads.
//
// Channel<T>: unbounded first-in-first-out, any number of senders, one receiver. A send
// never blocks and fails only when the receiver is gone; the receiver sees the end of the
// channel when every sender is gone and nothing is left.
//
// Oneshot<T>: carries exactly one value from one sender to one receiver, which may wait
// for it with a time limit. A sender dropped without sending closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dunmora::util {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool closed = false;  // a sender closed it: the receiver is told its end at once
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone (or this sender is empty); the value is dropped then.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive || state_->closed) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    bool is_open() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive && !state_->closed;
    }

    // Ends the channel for everyone: the receiver's next receive (or the one waiting now)
    // sees its end without what is still queued, and every later send fails.
    void close() const {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_all();
    }

private:
    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Dropping the receiver closes the channel for senders and drops what is still queued
    // (outside the lock: queued values may own other channels' ends).
    ~Receiver() {
        if (!state_) return;
        std::deque<T> left;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            left.swap(state_->queue);
        }
    }

    // The next value; none once every sender is gone and the queue is empty, or the channel
    // was closed.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->closed || !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    // The next value if one is queued now.
    std::optional<T> try_recv() {
        std::unique_lock lock(state_->mutex);
        return pop(lock);
    }

    // Waits at most `timeout` for the next value.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return state_->closed || !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    std::size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->closed || state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// --- one value -----------------------------------------------------------------------------

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};

}  // namespace detail

enum class OneshotError { Timeout, Closed };

template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { close(); }

    // Delivers the value; false (value dropped) when the receiver stopped waiting.
    bool send(T value) {
        if (!state_) return false;
        bool delivered = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
            if (state_->receiver_alive) {
                state_->value.emplace(std::move(value));
                delivered = true;
            }
        }
        state_->ready.notify_all();
        state_.reset();
        return delivered;
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() {
        if (!state_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->value);
        }
    }

    // The value, or why there is none: the time ran out, or the sender went away.
    template <class Rep, class Period>
    std::pair<std::optional<T>, OneshotError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        const bool done = state_->ready.wait_for(lock, timeout, [&] { return state_->value || !state_->sender_alive; });
        if (state_->value) {
            std::optional<T> out(std::move(state_->value));
            state_->value.reset();
            return {std::move(out), OneshotError::Closed};
        }
        return {std::nullopt, done ? OneshotError::Closed : OneshotError::Timeout};
    }

    // A value has arrived and not been taken yet.
    bool has_value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace dunmora::util
