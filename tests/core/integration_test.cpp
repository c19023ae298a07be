// The engine thread under load: many senders, requests in between, and the store at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/json.hpp"
#include "core/engine/spawn.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using namespace std::chrono_literals;

// An overlay host on its own thread: woken through the queue's hook, it drains and counts.
class FakeOverlayHost final : public platform::OverlayWakeHook, public std::enable_shared_from_this<FakeOverlayHost> {
public:
    void start(platform::OverlayHandle queue) {
        queue_ = queue;
        thread_ = std::thread([this] { run(); });
        queue_.attach_wake_hook(shared_from_this());
    }
    void wake() noexcept override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        cv_.notify_one();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
        applied += queue_.drain().size();
        queue_.attach_wake_hook(nullptr);  // the queue no longer keeps the host alive
    }
    std::atomic<std::size_t> applied{0};

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            cv_.wait(lock, [&] { return woken_ || stop_; });
            woken_ = false;
            lock.unlock();
            applied += queue_.drain().size();
            lock.lock();
        }
    }
    platform::OverlayHandle queue_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stop_ = false;
};

TEST_F(EngineTest, TenThousandMixedMessagesFromFourThreads) {
    app->keep_events = false;  // counted only
    auto host = std::make_shared<FakeOverlayHost>();
    std::vector<EngineSender> platform_senders;
    std::mutex senders_mutex;
    PlatformStarters starters;
    starters.enumerate_displays = [] {
        return std::vector<platform::DisplayInfo>{display("D1", 0, 0, 1920, 1080, true), display("D2", 1920, 0, 1920, 1080)};
    };
    starters.spawn_overlay_host = [&](EngineSender sender) {
        std::lock_guard lock(senders_mutex);
        platform_senders.push_back(std::move(sender));
        platform::OverlayHandle queue;
        host->start(queue);
        return queue;
    };
    starters.start_focus_tracking = [&](EngineSender sender, std::shared_ptr<SharedDisplays>) {
        std::lock_guard lock(senders_mutex);
        platform_senders.push_back(std::move(sender));
    };
    auto config = config::default_config();
    config.profiles.push_back(profile("eye", "Eye Care", 55, {255, 168, 80}, true, 240));
    // The engine thread alone holds this clock: once it is gone, the thread has ended.
    auto engine_clock = std::make_shared<core::ManualClock>(test_start(), 3600);
    const std::weak_ptr<core::ManualClock> engine_alive = engine_clock;
    auto spawned = spawn_engine(env, config, starters, std::move(engine_clock));
    ASSERT_TRUE(spawned);
    std::optional<EngineHandle> handle(std::move(*spawned));
    // What is checked here is that every request is answered, in order, under load; how long
    // a reply may take is the handle's own business and has its own tests. Each message is
    // saved to disk, and on a machine busy with other work a save can take longer than the
    // handle's usual limit, so these requests wait long enough to tell a late reply from a
    // lost one.
    std::optional<EngineHandle> patient(std::in_place, handle->sender(), handle->snapshot(), 60s);
    const EngineHandle& engine = *patient;

    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::atomic<int> failed_requests{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;  // the first few texts of failed requests
    auto failed = [&](const std::string& text) {
        ++failed_requests;
        std::lock_guard lock(failures_mutex);
        if (failures.size() < 5) failures.push_back(text);
    };
    std::atomic<int> announced{0};  // messages that emit "engine-state-changed"
    std::atomic<int> applied_ops{0};
    std::vector<std::string> last_theme(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const EngineSender sender = engine.sender();
            for (int i = 0; i < kPerThread; ++i) {
                switch (i % 10) {
                    case 0: engine.send_command(cmd::Toggle{}); ++announced; break;
                    case 1: engine.send_command(cmd::SetIntensity{static_cast<std::uint8_t>(i % 120)}); ++announced; break;
                    case 2: engine.send_command(cmd::AdjustIntensity{static_cast<std::int16_t>(i % 20 < 10 ? 5 : -5)}); ++announced; break;
                    case 3: {
                        platform::FocusInfo info;
                        info.app = "notepad";
                        info.pid = 100 + t;
                        info.wid = static_cast<platform::WindowId>(i);
                        info.frame = {0, 0, 640, 480};
                        sender.send(message::FocusEvent{platform::focus::Window{info}});
                        break;
                    }
                    case 4: {
                        std::vector<platform::DisplayInfo> list{display("D1", 0, 0, 1920, 1080, true)};
                        if (i % 20 < 10) list.push_back(display("D2", 1920, 0, 1920, 1080));
                        sender.send(message::DisplaysChanged{list});
                        ++announced;
                        break;
                    }
                    case 5:
                        if (i % 20 < 10) engine.send_command(cmd::ActivateProfile{i % 40 < 20 ? "eye" : "standard"});
                        else engine.send_command(cmd::ToggleDisplay{"D2"});
                        ++announced;
                        break;
                    case 6: engine.send_command(cmd::Reveal{i % 20 < 10}); ++announced; break;
                    case 7:
                        if (i % 30 < 10) engine.send_command(cmd::AutomationTick{});
                        else if (i % 30 < 20) engine.send_command(cmd::SkipForceBreak{});
                        else engine.send_command(cmd::SystemAppearanceChanged{i % 2 == 0});
                        ++announced;
                        break;
                    case 8:
                        if (auto got = engine.request_config(); !got) failed(got.error());
                        break;
                    case 9: {
                        ++announced;
                        if (i % 100 == 9) {
                            auto done = engine.request_apply_op(config::op::SetMcp{{true, 18788, "tok-" + std::to_string(t), std::nullopt}});
                            if (!done) failed(done.error());
                            else ++applied_ops;
                            break;
                        }
                        const std::string theme = "t" + std::to_string(t) + "-" + std::to_string(i);
                        auto done = engine.request_apply_op(config::op::SetUiTheme{theme});
                        if (!done) failed(done.error());
                        else if (done->config.ui_theme.theme != theme) failed("theme " + done->config.ui_theme.theme + " for " + theme);
                        else ++applied_ops;
                        last_theme[t] = theme;
                        break;
                    }
                }
            }
        });
    for (auto& th : threads) th.join();

    auto final_config = engine.request_config();
    ASSERT_TRUE(final_config) << final_config.error();
    EXPECT_EQ(failed_requests, 0) << ::testing::PrintToString(failures);

    // Every config-changing message was persisted: the store holds the final configuration.
    EXPECT_EQ(stored_config(), config::config_to_value(*final_config));
    EXPECT_NE(std::find(last_theme.begin(), last_theme.end(), final_config->ui_theme.theme), last_theme.end());
    EXPECT_TRUE(final_config->mcp.token.starts_with("tok-"));
    // One "engine-state-changed" per announcing message, one "config-changed" per operation.
    EXPECT_EQ(app->count(), static_cast<std::size_t>(announced + applied_ops));
    // The snapshot published after the last message agrees with the engine's configuration.
    EXPECT_EQ(engine.engine_state().active_profile_id, final_config->active_profile_id);
    patient.reset();

    host->stop();
    EXPECT_GT(host->applied, 0u);

    // Without senders the engine thread ends and drops its state.
    {
        std::lock_guard lock(senders_mutex);
        platform_senders.clear();
    }
    spawned = util::fail("released");
    handle.reset();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!engine_alive.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(engine_alive.expired());
}

}  // namespace
}  // namespace dunmora::testing

namespace dunmora::testing {
namespace {

using namespace core::engine;
using namespace std::chrono_literals;

// The engine thread is owned: it ends when stopped, or when the last copy of its handle goes,
// though a platform thread still holds a sender of its channel; either way it has ended (and
// dropped its state) when the call returns.
TEST_F(EngineTest, TheEngineThreadEndsWhenStoppedOrWithItsLastHandle) {
    for (const bool by_stop : {true, false}) {
        std::vector<EngineSender> platform_senders;
        PlatformStarters starters;
        starters.start_focus_tracking = [&](EngineSender sender, std::shared_ptr<SharedDisplays>) {
            platform_senders.push_back(std::move(sender));
        };
        auto engine_clock = std::make_shared<core::ManualClock>(test_start(), 3600);
        const std::weak_ptr<core::ManualClock> engine_alive = engine_clock;
        auto spawned = spawn_engine(env, config::default_config(), starters, std::move(engine_clock));
        ASSERT_TRUE(spawned);
        std::optional<EngineHandle> handle(std::move(*spawned));
        spawned = util::fail("moved");
        ASSERT_TRUE(handle->request_config());
        ASSERT_EQ(platform_senders.size(), 1u);
        if (by_stop) {
            const EngineHandle copy = *handle;
            EXPECT_TRUE(handle->stop());
            EXPECT_TRUE(copy.ended());
            EXPECT_TRUE(engine_alive.expired()) << "the engine's state is gone with its thread";
            const auto refused = copy.request_config();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), kEngineStopped);
            EXPECT_FALSE(platform_senders[0].send(message::Command{cmd::AutomationTick{}}));
            EXPECT_TRUE(handle->stop()) << "a second stop finds it ended";
        } else {
            handle.reset();
            EXPECT_TRUE(engine_alive.expired()) << "the last handle took the engine thread with it";
        }
    }
}

}  // namespace
}  // namespace dunmora::testing
