/*
 * Runs the tray refresher's loop and hands the automation tick to a scheduler. A Pacer decides
 * when the loop makes its next pass, and a pass compares the engine's state key with the last one
 * before it touches the menu. SnapshotPacer sleeps on the snapshot's version, while StepPacer is
 * driven by hand from another thread. To end the refresher, the stop flag is set first and the
 * snapshot poked after it.
 */
#include "shell/periodic.hpp"

#include "infra/periodic_jobs.hpp"
#include "log/owned_thread.hpp"
#include "shell/tray.hpp"

namespace dunmora::shell {

bool SnapshotPacer::wait(std::chrono::milliseconds) {
    // The version is taken before the pass that follows reads the snapshot: a change made
    // during that pass moves it again, and the next wait returns at once.
    if (first_) {
        // The first pass comes without a change, so whatever differs from the first key by then is
        // shown at once.
        first_ = false;
        seen_ = snapshot_->version();
    } else {
        // A stop set during the last pass ends the loop here, without another wait.
        if (stopped()) return false;
        seen_ = snapshot_->wait_change(seen_);
    }
    return !stopped();
}

bool StepPacer::wait(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    periods_.push_back(period);
    changed_.notify_all();
    // The n-th wait needs n steps in all, and steps made early count: after two step() calls the
    // first two waits pass at once and the third blocks until the next step or stop().
    const std::size_t wanted = periods_.size();
    changed_.wait(lock, [&] { return stopped_ || allowed_ >= wanted; });
    return !stopped_;
}

void StepPacer::step() {
    std::lock_guard lock(mutex_);
    ++allowed_;
    // The loop and wait_for_waits sleep on the same condition variable with different conditions,
    // so everyone is woken.
    changed_.notify_all();
}

void StepPacer::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

bool StepPacer::wait_for_waits(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return periods_.size() >= count; });
}

std::vector<std::chrono::milliseconds> StepPacer::periods() const {
    std::lock_guard lock(mutex_);
    return periods_;
}

TrayRefresher::TrayRefresher(core::engine::EngineHandle engine, SharedTrayItemsRef items,
                             std::shared_ptr<desktop::TrayIcon> icon, std::string first_key)
    : engine_(std::move(engine)), items_(std::move(items)), icon_(std::move(icon)), key_(std::move(first_key)) {}

void TrayRefresher::pass() {
    // Comes before the key comparison because a display's check mark is not part of the key; after
    // the early return the request would stay unserved.
    if (items_->take_display_sync_request()) sync_display_checks_from_engine(*items_, engine_);
    const auto snapshot = engine_.engine_state();
    auto key = tray_state_key(snapshot);
    if (key == key_) return;
    key_ = std::move(key);
    refresh_tray(*items_, snapshot, engine_, *icon_);
}

void run_tray_refresher(Pacer& pacer, TrayRefresher& refresher) {
    while (pacer.wait(kTrayRefreshPeriod)) refresher.pass();
}

void schedule_automation_ticker(const core::engine::EngineHandle& engine, const JobSchedule& schedule) {
    schedule(kAutomationTickPeriod, [engine] { (void)engine.send_command(core::engine::cmd::AutomationTick{}); });
}

std::function<bool()> spawn_tray_refresher(core::engine::EngineHandle engine, SharedTrayItemsRef items,
                                           std::shared_ptr<desktop::TrayIcon> icon, std::string first_key) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Taken before the engine handle is moved into the thread's function.
    auto snapshot = engine.snapshot();
    SnapshotPacer pacer(snapshot, stop);
    auto thread = std::make_shared<log::OwnedThread>(
        "dunmora-tray-refresher", [refresher = TrayRefresher(std::move(engine), std::move(items), std::move(icon),
                                                             std::move(first_key)),
                                   pacer = std::move(pacer)]() mutable {
            run_tray_refresher(pacer, refresher);
        });
    return [stop, snapshot, thread] {
        // Set before the poke: a loop woken first could still read false and go back to sleep.
        stop->store(true);
        snapshot->poke();  // a wait going on sees the stop
        return thread->join_within(log::kThreadEndLimit);
    };
}

void spawn_automation_ticker(core::engine::EngineHandle engine) {
    schedule_automation_ticker(engine, infra::run_periodically);
}

}  // namespace dunmora::shell
