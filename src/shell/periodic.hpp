// The two background threads beside the tray: the refresher, which looks at the engine's
// published state when it changed and refreshes the menu, and the automation ticker, which
// gives the engine its tick every 30 s. Both never end in the program; the pacer that times
// them is replaceable so that tests step them one period at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// Sleeps the period; never ends the loop.
class SleepPacer final : public Pacer {
public:
    bool wait(std::chrono::milliseconds period) override;
};

// Returns at once the first time, then each time the engine's published state has changed
// (or was poked) since the last return, whatever the period: a refresher that it times looks
// at every change and sleeps while nothing changes. Never ends the loop.
class SnapshotPacer final : public Pacer {
public:
    explicit SnapshotPacer(std::shared_ptr<const core::engine::SharedSnapshot> snapshot)
        : snapshot_(std::move(snapshot)) {}
    bool wait(std::chrono::milliseconds period) override;

private:
    std::shared_ptr<const core::engine::SharedSnapshot> snapshot_;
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

// The loops: wait a period, then act; until the pacer ends them.
void run_tray_refresher(Pacer& pacer, TrayRefresher& refresher);
void run_automation_ticker(Pacer& pacer, const core::engine::EngineHandle& engine);

// The program's threads: unnamed, detached, never ending; the refresher is timed by a
// SnapshotPacer on the engine's snapshot. A thread that cannot be started throws
// std::system_error.
void spawn_tray_refresher(core::engine::EngineHandle engine, SharedTrayItemsRef items,
                          std::shared_ptr<desktop::TrayIcon> icon, std::string first_key);
void spawn_automation_ticker(core::engine::EngineHandle engine);

}  // namespace dunmora::shell
