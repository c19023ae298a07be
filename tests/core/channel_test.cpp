/*
 * Exercises the channel, its one-value variant and the shared value, mainly how each end learns
 * that the other is gone. Destroying an end is the signal, so the tests move senders and receivers
 * into short-lived owners to choose the moment it happens.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "util/channel.hpp"
#include "util/shared_value.hpp"

namespace dunmora::util {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
    auto [tx, rx] = make_channel<int>();
    {
        // The copy is a second sender on the same queue, and its end at the brace must not close
        // the channel while tx lives.
        auto copy = tx;
        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(copy.send(2));
    }
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    // Empty but still open: try_recv returns at once instead of waiting.
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    std::thread late([tx = std::move(tx)]() mutable {
        EXPECT_TRUE(tx.send(3));
        // Moving the sender into a local destroys it when the lambda body ends, which lets the
        // second recv below return nullopt.
        Sender<int> gone = std::move(tx);
    });
    EXPECT_EQ(rx.recv(), 3);
    EXPECT_EQ(rx.recv(), std::nullopt);  // every sender gone, nothing left
    late.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndQueuedValuesAreDropped) {
    auto value = std::make_shared<int>(7);
    std::weak_ptr<int> watch = value;
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto receiver = std::make_unique<Receiver<std::shared_ptr<int>>>(std::move(rx));
    EXPECT_TRUE(tx.is_open());
    // The queue now holds the only reference, so the expired watch below proves that the queued
    // value was destroyed with the receiver.
    EXPECT_TRUE(tx.send(std::move(value)));
    receiver.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(tx.is_open());
    EXPECT_FALSE(tx.send(std::make_shared<int>(8)));
    // A default-constructed sender belongs to no channel.
    EXPECT_FALSE(Sender<int>().send(1));
}

TEST(Oneshot, ValueTimeoutOrClosed) {
    {
        auto [tx, rx] = make_oneshot<int>();
        EXPECT_FALSE(rx.has_value());
        EXPECT_TRUE(tx.send(5));
        EXPECT_TRUE(rx.has_value());
        EXPECT_EQ(rx.recv_for(0ms).first, 5);
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        const auto start = std::chrono::steady_clock::now();
        // tx is still alive here, so the wait runs its full length and ends as Timeout, not
        // Closed.
        auto [value, why] = rx.recv_for(50ms);
        EXPECT_FALSE(value);
        EXPECT_EQ(why, OneshotError::Timeout);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        std::thread drop([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
        auto [value, why] = rx.recv_for(10s);
        EXPECT_FALSE(value);
        EXPECT_EQ(why, OneshotError::Closed);
        drop.join();
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1));  // the requester stopped waiting
    }
}

TEST(SharedValue, ReadersGetCopiesOfTheLastWrite) {
    SharedValue<std::string> v("a");
    EXPECT_EQ(v.read(), "a");
    v.write("b");
    EXPECT_EQ(v.with_read([](const std::string& s) { return s.size(); }), 1u);
    EXPECT_EQ(v.read(), "b");
}

}  // namespace
}  // namespace dunmora::util
