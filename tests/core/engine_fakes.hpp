// Fakes of the engine's neighbours and a fixture that runs the engine core without threads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/defaults.hpp"
#include "core/clock.hpp"
#include "core/engine/commands.hpp"
#include "core/engine/displays.hpp"
#include "core/engine/env.hpp"
#include "core/engine/loop.hpp"
#include "core/engine/state.hpp"
#include "desktop/app.hpp"
#include "desktop/store.hpp"
#include "infra/analytics/track.hpp"
#include "json/parse.hpp"
#include "platform/overlay.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace dunmora::testing {

// Stands in for the desktop app, its window and the analytics client, and drives the engine core
// directly from the test's thread. The fakes record each call under a mutex and hand out copies,
// and their switches make a call fail after it has been recorded. FakeEngineEnv wires them into an
// engine environment on a temporary folder, and EngineTest builds the core on top. A test calls
// start() first, then sends commands or messages, and reads the results from the overlay queue,
// the context and the fakes.
class FakeWindow final : public desktop::AppWindow {
public:
    util::Status show() override { return record("show"); }
    util::Status set_focus() override { return record("set_focus"); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool fail = false;

private:
    // Notes the call before looking at `fail`, so calls() also shows attempts that ended in an
    // error.
    util::Status record(const char* what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(what);
        if (fail) return util::fail("window gone");
        return {};
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

struct EmittedEvent {
    std::string name;
    std::string payload;
    bool probe = false;  // what the probe said at the moment of emitting
};

// Events, exit codes and the emit count are kept separately: clear() drops the events alone.
class FakeApp final : public desktop::AppHandle {
public:
    // The probe runs while the mutex is held, so it must not call a method of this object that
    // locks: std::mutex is not recursive and the thread would block itself.
    util::Status emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        // Counts every emit, including those that fail or are not stored because keep_events is
        // off.
        ++count_;
        if (keep_events) events_.push_back({std::string(event), std::move(payload_json), probe ? probe() : false});
        // Comes after the event is stored, so a test can see what was emitted even though the
        // caller got an error.
        if (fail_emit) return util::fail("no windows");
        return {};
    }
    // "main" gives whatever the test put into main_window, which is null until then. Other labels
    // give null.
    std::shared_ptr<desktop::AppWindow> get_window(std::string_view label) override {
        if (label == "main") return main_window;
        return nullptr;
    }
    // Records the code and returns; the test process keeps running.
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exits_.push_back(code);
    }

    // Returns a copy, so lines() and names() can walk it after the lock is released.
    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // "name payload" for each event.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.name + " " + e.payload);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.name);
        return out;
    }
    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    std::shared_ptr<FakeWindow> main_window;
    // Called at the moment of emitting, to capture state that may have changed by the time the
    // test looks. Left empty, it makes `probe` false in the stored event; it is not called while
    // keep_events is off.
    std::function<bool()> probe;
    bool fail_emit = false;
    bool keep_events = true;

private:
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
    std::vector<int> exits_;
    std::size_t count_ = 0;
};

class FakeAnalytics final : public infra::analytics::AnalyticsClient {
public:
    // The line is stored first, so lines() includes events whose tracking then fails with the text
    // in fail_with.
    util::Status track(std::string_view event, std::optional<json::Value> properties) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(event) + (properties ? " " + properties->dump() : std::string()));
        if (fail_with) return util::fail(*fail_with);
        return {};
    }
    // "name" or "name {properties}" for each event.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::optional<std::string> fail_with;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Keeps the order of the commands, so comparing the result with a list also checks the order of
// sending.
inline std::vector<std::string> describe_all(const std::vector<platform::OverlayCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(platform::describe(c));
    return out;
}

inline platform::DisplayInfo display(std::string id, double x, double y, double w, double h, bool primary = false,
                                     double scale = 1.0) {
    return platform::DisplayInfo{std::move(id), {x, y, w, h}, primary, scale, std::nullopt};
}

// A geometry with one hole, the focused window's frame.
inline platform::FocusGeometry geometry(platform::WindowId target, platform::Rect frame = {0, 0, 800, 600}) {
    platform::FocusGeometry g;
    g.holes = {frame};
    g.target_wid = target;
    return g;
}

// The Dim command of geometry(7), faded.
inline const std::string kDimG = "Dim(target=7 holes=[0,0,800x600], animate=true)";

// Dimming on and showing the focused window 7.
inline void shown(core::engine::EngineContext& ctx) {
    // Writes the context directly and queues nothing, so a test starts from this state without a
    // Dim command to drain. The geometry and last_target must name the same window, 7, which is
    // also the target in kDimG.
    ctx.enabled = true;
    ctx.hidden = false;
    ctx.last_geometry = geometry(7);
    ctx.last_target = 7;
}

inline config::Profile profile(std::string id, std::string name, std::uint8_t intensity,
                               std::array<std::uint8_t, 3> color = {0, 0, 0}, bool animate = true,
                               std::uint32_t duration = 180) {
    // Starts from the default profile, so fields without a parameter, such as focus mode and focus
    // limit, keep their default values.
    auto p = config::default_profile();
    p.id = std::move(id);
    p.name = std::move(name);
    p.intensity = intensity;
    p.color = color;
    p.animation = {animate, duration};
    return p;
}

// 2026-01-31 08:00:00 UTC, shown at UTC+1.
inline core::Instant test_start() { return core::utc_instant(2026, 1, 31, 8, 0, 0); }

// An engine environment made of fakes, on a folder of the test's own: the store service keeps
// its files in `store_folder` below it (empty: the folder itself).
struct FakeEngineEnv {
    explicit FakeEngineEnv(const std::string& store_folder = {}) {
        // `dir` is declared before `stores` and is therefore ready here. It is also destroyed
        // after it, as members go in reverse order.
        stores = std::make_shared<desktop::StoreService>(store_folder.empty() ? dir.path() : dir.path() / store_folder);
        env.app = app;
        env.stores = stores;
        env.analytics = analytics;
    }

    TempDir dir;
    LogCapture logs;
    // The offset of 3600 seconds makes 08:00 UTC read as 09:00 local time.
    std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(test_start(), 3600);
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<FakeAnalytics> analytics = std::make_shared<FakeAnalytics>();
    std::shared_ptr<desktop::StoreService> stores;
    core::engine::EngineEnv env;
};

class EngineTest : public ::testing::Test, public FakeEngineEnv {
public:

    // Builds the engine state as spawn_engine does (init_engine, then the display list) and
    // forgets the overlay commands of the start unless asked to keep them.
    void start(config::AppConfig config = config::default_config(), std::vector<platform::DisplayInfo> displays = {},
               bool keep_start_commands = false) {
        // Receives the fixture's own overlay handle, which is how sent() later sees what the
        // engine queues.
        auto ctx = core::engine::init_engine(std::move(config), overlay, clock);
        core::engine::on_displays_changed(ctx, std::move(displays));
        // Replaces any earlier core, so a test may call start() repeatedly. The fakes, the log and
        // the store folder carry over from one start to the next.
        core.emplace(std::move(ctx), env, shared);
        core->publish_snapshot();
        if (!keep_start_commands) overlay.drain();
    }

    // Valid only after start(): `core` is empty before that.
    core::engine::EngineContext& ctx() { return core->context(); }
    // Takes the commands out of the queue, so a second call returns just what was queued in
    // between. Tests also call it to discard commands they don't check.
    std::vector<std::string> sent() { return describe_all(overlay.drain()); }
    // Goes straight to the command handler and returns its result, whereas message() passes
    // through the core.
    bool command(core::engine::EngineCommand c) { return core::engine::handle_engine_command(ctx(), env, c); }
    void message(core::engine::EngineMessage m) { core->handle(std::move(m)); }

    // What "store.json" holds under "config", read from the file on disk.
    std::optional<json::Value> stored_config() const {
        // A separate service on the same folder, so that what is read does not come from the state
        // held by `stores`.
        desktop::StoreService fresh(dir.path());
        auto store = fresh.open("store.json");
        if (!store) return std::nullopt;
        return (*store)->get("config");
    }

    core::engine::EngineShared shared;
    platform::OverlayHandle overlay;
    // Declared last, so it is destroyed before `overlay` and `shared`.
    std::optional<core::engine::EngineCore> core;
};

}  // namespace dunmora::testing
