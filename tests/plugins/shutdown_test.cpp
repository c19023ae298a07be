// The shutdown's first step: once the event sink is detached, no event can still be on its
// way into the part behind it (the bridge, destroyed next).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/program_app.hpp"

namespace dunmora {
namespace {

TEST(Shutdown, DetachingTheEventSinkWaitsForTheEventBeingDelivered) {
    auto ui = std::make_shared<desktop::UiThread>();
    app::ProgramApp application(ui, nullptr);
    std::atomic<bool> entered{false}, release{false}, finished{false};
    application.set_event_sink([&](std::string_view, std::string) -> util::Status {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
        return {};
    });
    std::thread engine([&] { (void)application.emit("engine-state-changed", "{}"); });
    while (!entered) std::this_thread::yield();

    std::atomic<bool> detaching{false};
    bool finished_when_detached = false;
    std::thread shutdown([&] {
        detaching = true;
        application.set_event_sink(nullptr);
        finished_when_detached = finished;
    });
    while (!detaching) std::this_thread::yield();
    release = true;
    shutdown.join();
    engine.join();
    EXPECT_TRUE(finished_when_detached) << "the sink was detached while an event was still in it";

    // And nothing reaches the old sink afterwards.
    finished = false;
    EXPECT_TRUE(application.emit("engine-state-changed", "{}"));
    EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace dunmora
