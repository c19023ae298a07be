// What runs beside the tray: the refresher, a thread that looks at the engine's published
// state when it changed and refreshes the menu, and the automation ticker, a job of the
// maintenance thread that gives the engine its tick every 30 s. Both end at the program's
// end; the refresher's pacer is replaceable so that tests step it one period at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/handle.hpp"
#include "desktop/tray_icon.hpp"
#include "shell/tray_menu.hpp"

namespace dunmora::shell {

inline constexpr std::chrono::milliseconds kTrayRefreshPeriod{250};
inline constexpr std::chrono::milliseconds kAutomationTickPeriod{30000};

// Times a loop: wait() returns after one period, or false when the loop is to end.
class Pacer {
public:
    virtual ~Pacer() = default;
    virtual bool wait(std::chrono::milliseconds period) = 0;
};

// Returns at once the first time, then each time the engine's published state has changed
// (or was poked) since the last return, whatever the period: a refresher that it times looks
// at every change and sleeps while nothing changes. Ends the loop once `stop` is set (the one
// who sets it pokes the snapshot, so that a wait going on sees it); without one, never.
class SnapshotPacer final : public Pacer {
public:
    explicit SnapshotPacer(std::shared_ptr<const core::engine::SharedSnapshot> snapshot,
                           std::shared_ptr<const std::atomic<bool>> stop = nullptr)
        : snapshot_(std::move(snapshot)), stop_(std::move(stop)) {}
    bool wait(std::chrono::milliseconds period) override;

private:
    bool stopped() const { return stop_ && stop_->load(); }

    std::shared_ptr<const core::engine::SharedSnapshot> snapshot_;
    std::shared_ptr<const std::atomic<bool>> stop_;
    bool first_ = true;
    std::uint64_t seen_ = 0;
};

// Lets a period pass only when step() is called; stop() ends the loop. Records the periods
// asked for.
class StepPacer final : public Pacer {
public:
    bool wait(std::chrono::milliseconds period) override;
    // Lets one more period pass.
    void step();
    void stop();
    // Waits until the loop has asked for `count` periods in all (that is, it finished the
    // passes before), at most `timeout`. False on timeout.
    bool wait_for_waits(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<std::chrono::milliseconds> periods() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::chrono::milliseconds> periods_;
    std::size_t allowed_ = 0;
    bool stopped_ = false;
};

// The refresher's state: the key of the state it last saw.
class TrayRefresher {
public:
    TrayRefresher(core::engine::EngineHandle engine, SharedTrayItemsRef items, std::shared_ptr<desktop::TrayIcon> icon,
                  std::string first_key);

    // One look: a requested display sync first, then refresh_tray when the snapshot's
    // change key differs from the stored one.
    void pass();
    const std::string& key() const { return key_; }

private:
    core::engine::EngineHandle engine_;
    SharedTrayItemsRef items_;
    std::shared_ptr<desktop::TrayIcon> icon_;
    std::string key_;
};

// The refresher's loop: wait a period, then look; until the pacer ends it.
void run_tray_refresher(Pacer& pacer, TrayRefresher& refresher);

// Has `schedule` run the automation tick every kAutomationTickPeriod (the first one period
// from now); a tick the engine can no longer take is dropped, and the job goes on.
using JobSchedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
void schedule_automation_ticker(const core::engine::EngineHandle& engine, const JobSchedule& schedule);

// The program's refresher: the thread "dunmora-tray-refresher", timed by a SnapshotPacer on
// the engine's snapshot. The function it gives ends it (after the pass it makes now) and
// joins it within log::kThreadEndLimit: true once it has ended; idempotent. A thread that
// cannot be started throws std::system_error.
std::function<bool()> spawn_tray_refresher(core::engine::EngineHandle engine, SharedTrayItemsRef items,
                                           std::shared_ptr<desktop::TrayIcon> icon, std::string first_key);
// The program's ticker: schedule_automation_ticker on the maintenance thread
// (infra::run_periodically), which would otherwise sleep a day between its jobs: under Wine a
// thread of its own costs some 1 MB of memory.
void spawn_automation_ticker(core::engine::EngineHandle engine);

}  // namespace dunmora::shell
