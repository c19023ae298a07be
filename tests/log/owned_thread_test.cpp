// The owned threads' bounded join: a body that outlives the bound is let go, and a thread
// let go is reported ended only once its body (and what it holds) is really gone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "log/owned_thread.hpp"
#include "support/log_capture.hpp"

namespace dunmora {
namespace {

using namespace std::chrono_literals;

// A body's hold: it runs until released (at most 30 seconds, so that a failed test ends).
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, released = false;

    void run() {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return released; });
    }
    bool wait_inside() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return inside; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

TEST(OwnedThread, AThreadLetGoIsReportedEndedOnlyOnceItsBodyIsGone) {
    testing::LogCapture log;
    auto hold = std::make_shared<Hold>();
    auto owned = std::make_shared<int>(0);  // what the body holds
    const std::weak_ptr<int> held = owned;
    log::OwnedThread thread("dunmora-test-held", [hold, owned = std::move(owned)] { hold->run(); });
    ASSERT_TRUE(hold->wait_inside());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.join_within(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(thread.let_go());
    EXPECT_FALSE(thread.joinable());
    // Every later call while the body runs: still not ended.
    EXPECT_FALSE(thread.join_within(50ms)) << "a thread let go was reported ended while its body runs";
    EXPECT_FALSE(thread.join_within(0ms));
    EXPECT_FALSE(thread.ended());
    EXPECT_FALSE(held.expired());

    hold->release();
    EXPECT_TRUE(thread.join_within(10s)) << "the body has returned";
    EXPECT_TRUE(thread.ended());
    EXPECT_TRUE(held.expired()) << "reported ended while the body's captures still lived";
    EXPECT_TRUE(thread.join_within(0ms));

    bool warned = false;
    for (const auto& line : log.lines())
        if (line.find("thread dunmora-test-held did not end in time") != std::string::npos) warned = true;
    EXPECT_TRUE(warned);
}

// A body that ends in time is joined: ended, not let go, and its captures gone.
TEST(OwnedThread, ABodyThatEndsInTimeIsJoined) {
    auto owned = std::make_shared<int>(0);
    const std::weak_ptr<int> held = owned;
    log::OwnedThread thread("dunmora-test-quick", [owned = std::move(owned)] {});
    EXPECT_TRUE(thread.join_within(10s));
    EXPECT_TRUE(thread.ended());
    EXPECT_FALSE(thread.let_go());
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(thread.join_within(0ms));
}

}  // namespace
}  // namespace dunmora
