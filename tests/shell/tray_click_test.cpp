// Clicks on tray menu items, the display check mark after a click, the refresher and the
// automation ticker.
#include <gtest/gtest.h>

#include <future>

#include "core/engine/spawn.hpp"
#include "shell/periodic.hpp"
#include "shell/tray.hpp"
#include "shell_fakes.hpp"

namespace dunmora::shell {
namespace {
namespace cmd = core::engine::cmd;
using core::engine::EngineCommand;
using testing::display_config;
using testing::display_info;

// A pure lookup: each id goes through tray_click_action alone, with no engine, icon or services,
// so the table states the whole contract between menu ids and actions. Ids match by exact case;
// "Quit" and "Profile:p1" therefore do nothing.
TEST(TrayClick, ActionOfEveryId) {
    // Only the first prefix is cut off and the rest is taken whole: "profile:a:b" names the
    // profile "a:b", and "profile:" still sends an empty id. An intensity must be a whole number
    // from 0 to 255. "+40" gives 40 and "007" gives 7, while "4a", " 5" and a lone "+" are
    // refused. 256 is refused too, where a plain cast to eight bits would make it 0.
    const std::vector<std::pair<std::string, TrayClickAction>> cases = {
        {"tray/export-logs", click::Emit{"tray:export-logs"}},
        {"tray/check-updates", click::Emit{"tray:check-updates"}},
        {"tray/official-website", click::OpenWebsite{}},
        {"profile:p1", click::Send{cmd::ActivateProfile{"p1"}}},
        {"profile:", click::Send{cmd::ActivateProfile{""}}},
        {"profile:a:b", click::Send{cmd::ActivateProfile{"a:b"}}},
        {"display:\\\\.\\DISPLAY1", click::Send{cmd::ToggleDisplay{"\\\\.\\DISPLAY1"}}},
        {"intensity:0", click::Send{cmd::SetIntensity{0}}},
        {"intensity:+40", click::Send{cmd::SetIntensity{40}}},
        {"intensity:255", click::Send{cmd::SetIntensity{255}}},
        {"intensity:007", click::Send{cmd::SetIntensity{7}}},
        {"intensity:-5", click::Nothing{}},
        {"intensity:4a", click::Nothing{}},
        {"intensity:300", click::Nothing{}},
        {"intensity:256", click::Nothing{}},
        {"intensity:", click::Nothing{}},
        {"intensity:+", click::Nothing{}},
        {"intensity: 5", click::Nothing{}},
        {"intensity:99999999999999999999", click::Nothing{}},
        {"quit", click::Send{cmd::Quit{}}},
        {"toggle", click::Send{cmd::Toggle{}}},
        {"settings", click::Send{cmd::ShowMainWindow{}}},
        {"intensity_up", click::Send{cmd::AdjustIntensity{5}}},
        {"intensity_down", click::Send{cmd::AdjustIntensity{-5}}},
        {"status", click::Nothing{}},
        {"version", click::Nothing{}},
        {"Quit", click::Nothing{}},
        {"Profile:p1", click::Nothing{}},
        {"", click::Nothing{}},
    };
    // The id is printed because all cases fail on this one line.
    for (const auto& [id, expected] : cases) EXPECT_EQ(tray_click_action(id), expected) << id;
}

// Whole vectors are compared with what was recorded, so a missing, repeated or reordered call
// fails the test as well as a wrong one.
struct Recorded {
    std::vector<std::string> tracked;
    std::vector<std::string> opened;
};

// One run of clicks is sorted into four places: the tracker, the app handle, the URL opener and
// the engine. Each keeps its own list, so order is compared within a list and not between them.
TEST(TrayClick, EveryClickIsTrackedFirstThenActs) {
    testing::EngineProbe engine;
    Recorded rec;
    TrayServices services;
    auto app = std::make_shared<testing::FakeAppHandle>();
    services.app = app;
    // The callbacks capture rec by reference, so rec is declared before services and outlives it.
    services.track = [&](std::string_view event, json::Value props) {
        // Name and properties are joined into one string, so the raw strings below check the event
        // and its JSON together.
        rec.tracked.push_back(std::string(event) + " " + props.dump());
    };
    services.open_url = [&](std::string_view url) -> util::Status {
        // The view is stored as a std::string, because the characters it points to need only last
        // for the call.
        rec.opened.emplace_back(url);
        // The website click comes before the profile, intensity and quit clicks in the loop, so
        // their commands arriving shows that a failed open does not stop later clicks.
        return util::fail("no browser");  // dropped
    };
    services.website_url = "https://example.test/dunmora";
    // "intensity:-5" and "status" map to no action; the other six each leave one trace in the app
    // handle, the opener or the engine.
    for (const char* id : {"intensity:-5", "tray/export-logs", "tray/check-updates", "tray/official-website",
                           "profile:p1", "intensity_down", "quit", "status"})
        on_tray_menu_click(id, *engine.handle, services, nullptr);
    // Eight clicks give eight events: tracking does not depend on the id having an action, and a
    // refused id is reported as it came.
    EXPECT_EQ(rec.tracked, (std::vector<std::string>{
                               R"(tray_menu_clicked {"item":"intensity:-5"})",
                               R"(tray_menu_clicked {"item":"tray/export-logs"})",
                               R"(tray_menu_clicked {"item":"tray/check-updates"})",
                               R"(tray_menu_clicked {"item":"tray/official-website"})",
                               R"(tray_menu_clicked {"item":"profile:p1"})",
                               R"(tray_menu_clicked {"item":"intensity_down"})",
                               R"(tray_menu_clicked {"item":"quit"})",
                               R"(tray_menu_clicked {"item":"status"})",
                           }));
    // Each line is the event name followed by its payload, which is null for both events.
    EXPECT_EQ(app->lines(), (std::vector<std::string>{"tray:export-logs null", "tray:check-updates null"}));
    EXPECT_EQ(rec.opened, (std::vector<std::string>{"https://example.test/dunmora"}));
    // "intensity_down" travels as a change of -5, not as a new level, so the click handler needs
    // no knowledge of the current intensity.
    EXPECT_EQ(engine.commands(),
              (std::vector<EngineCommand>{cmd::ActivateProfile{"p1"}, cmd::AdjustIntensity{-5}, cmd::Quit{}}));
}

// Without services the clicks that need them are dropped; the engine's commands still go out.
TEST(TrayClick, WithoutServicesOnlyTheEngineCommandsGoOut) {
    testing::EngineProbe engine;
    // A default TrayServices has no app handle, tracker or opener set. The first three clicks need
    // one of these and must pass without a crash; the last two need only the engine.
    for (const char* id : {"tray/export-logs", "tray/check-updates", "tray/official-website", "display:D1", "quit"})
        on_tray_menu_click(id, *engine.handle, TrayServices{}, nullptr);
    EXPECT_EQ(engine.commands(), (std::vector<EngineCommand>{cmd::ToggleDisplay{"D1"}, cmd::Quit{}}));
}

// With the engine gone its commands are dropped; the services' clicks still work.
TEST(TrayClick, WithTheEngineGoneTheServicesStillAnswer) {
    testing::EngineProbe engine;
    // Dropping the receiving end is how the probe plays a stopped engine; the handle itself stays
    // usable and reports failure.
    engine.receiver.reset();
    // Checks the precondition: sending must really fail now, or the rest of the test would say
    // nothing about a stopped engine.
    ASSERT_FALSE(engine.handle->send_command(cmd::Quit{}));
    std::vector<std::string> tracked;
    std::vector<std::string> opened;
    auto app = std::make_shared<testing::FakeAppHandle>();
    TrayServices services;
    services.app = app;
    services.track = [&](std::string_view event, json::Value) { tracked.emplace_back(event); };
    services.open_url = [&](std::string_view url) -> util::Status {
        opened.emplace_back(url);
        return {};
    };
    services.website_url = "https://example.test/";
    // Two clicks for the services come first, then two for the engine that nobody can take.
    for (const char* id : {"tray/export-logs", "tray/official-website", "quit", "display:D1"})
        on_tray_menu_click(id, *engine.handle, services, nullptr);
    // All four are tracked, the two undeliverable commands included.
    EXPECT_EQ(tracked, std::vector<std::string>(4, "tray_menu_clicked"));
    EXPECT_EQ(app->lines(), (std::vector<std::string>{"tray:export-logs null"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/"}));
}

// The other tests call on_tray_menu_click directly. Here the click enters through the icon, so it
// also proves that build_tray installed a handler carrying the engine handle and the services.
TEST(TrayClick, TheBuiltTraySendsThroughItsHandler) {
    testing::FakeTrayIcon icon;
    testing::EngineProbe engine;
    int tracked = 0;
    TrayServices services;
    services.track = [&](std::string_view, json::Value) { ++tracked; };
    auto items = build_tray(icon, *engine.handle, config::default_config(), {}, "1.0.1", services);
    ASSERT_TRUE(items);
    icon.click("profile:p1");
    icon.click("intensity:20");
    EXPECT_EQ(tracked, 2);
    EXPECT_EQ(engine.commands(), (std::vector<EngineCommand>{cmd::ActivateProfile{"p1"}, cmd::SetIntensity{20}}));
}

// The real engine behind the tray: a display click moves the display's check mark once the
// refresher has looked, although the change key does not cover display states.
TEST(TrayClick, DisplayCheckMarkFollowsAClick) {
    core::engine::PlatformStarters starters;
    // Replaces the platform's display listing, so the engine sees exactly D1 and D2 on whatever
    // machine runs the test.
    starters.enumerate_displays = [] { return std::vector<platform::DisplayInfo>{display_info("D1"), display_info("D2")}; };
    auto config = config::default_config();
    // Only D2 has an entry, and it is off. D1 has none, which counts as on, so the two start with
    // different marks.
    config.displays = {display_config("D2", false)};
    auto spawned = core::engine::spawn_engine(core::engine::EngineEnv{}, config, starters);
    ASSERT_TRUE(spawned) << spawned.error();
    const core::engine::EngineHandle engine = *spawned;

    auto icon = std::make_shared<testing::FakeTrayIcon>();
    // One snapshot supplies both the menu's display list and the refresher's first key. The
    // refresher thus starts from the state the menu already shows.
    const auto snapshot = engine.engine_state();
    auto items = build_tray(*icon, engine, config, snapshot.displays, "1.0.1", TrayServices{});
    ASSERT_TRUE(items);
    EXPECT_TRUE(icon->row("display:D1")->checked);
    EXPECT_FALSE(icon->row("display:D2")->checked);

    // The passes are run by hand, with no thread. The starting key already matches the state, so a
    // moved mark cannot be explained by an old key.
    TrayRefresher refresher(engine, *items, icon, tray_state_key(snapshot));
    // D1 has no entry yet, so its first toggle goes from the implied on to off.
    icon->click("display:D1");
    refresher.pass();
    EXPECT_FALSE(icon->row("display:D1")->checked);
    icon->click("display:D2");
    refresher.pass();
    EXPECT_TRUE(icon->row("display:D2")->checked);
    // The second toggle of D1 now starts from a stored off and must bring the mark back.
    icon->click("display:D1");
    refresher.pass();
    EXPECT_TRUE(icon->row("display:D1")->checked);
    // The engine agrees.
    auto now = engine.request_config();
    ASSERT_TRUE(now);
    // D2 comes first because it was in the starting configuration; D1 was appended by its first
    // click. Its entry stays in the list although it is on again, the same as having none.
    EXPECT_EQ(now->displays, (std::vector<config::DisplayConfig>{display_config("D2", true), display_config("D1", true)}));
}

// A tray built over an engine whose first snapshot is the default one, for the refresher.
struct TrayAtStart {
    // Members are initialised in the order they are declared. The icon, the engine and the start
    // snapshot must therefore stay above items, whose initialiser uses all three.
    testing::FakeTrayIcon icon_storage;
    // The deleter does nothing because the icon is a member of this struct; the pointer only gives
    // it the shared form that the refresher takes.
    std::shared_ptr<desktop::TrayIcon> icon{&icon_storage, [](auto*) {}};
    testing::EngineProbe engine;
    core::engine::EngineSnapshot start;
    // The comma operator writes the start snapshot first and then yields build_tray's result, so
    // the engine's published state is in place before the menu is built.
    util::Expected<SharedTrayItemsRef> items =
        (engine.snapshot->write(start),
         build_tray(icon_storage, *engine.handle, config::default_config(), {}, "1.0.1", TrayServices{}));
};

TEST(Periodic, TheRefresherLooksEvery250Milliseconds) {
    TrayAtStart parts;
    // Bound by reference: these names are the members of parts, not copies, so parts must live as
    // long as they are used.
    auto& [icon_storage, icon, engine, start, items] = parts;
    ASSERT_TRUE(items);
    TrayRefresher refresher(*engine.handle, *items, icon, tray_state_key(start));
    // Stands in for the clock: each wait of the loop lasts until the test calls step or stop, so
    // no real 250 ms pass.
    StepPacer pacer;
    // The thread uses pacer and refresher by reference; both are declared before it and live until
    // the join below.
    std::thread loop([&] { run_tray_refresher(pacer, refresher); });

    // Returns once the loop has entered its first wait, so the write below falls inside that
    // period. Ten seconds is only a ceiling for a hung loop.
    ASSERT_TRUE(pacer.wait_for_waits(1, std::chrono::seconds(10)));
    auto off = start;
    off.enabled = false;
    engine.snapshot->write(off);
    // Nothing happens before the period has passed.
    EXPECT_EQ(icon_storage.row("toggle")->text, "Disable dimming");
    // Releases one wait, which allows one pass.
    pacer.step();
    // Reaching the second wait means the pass after the first one is complete, so the row can be
    // read without racing the loop.
    ASSERT_TRUE(pacer.wait_for_waits(2, std::chrono::seconds(10)));
    EXPECT_EQ(icon_storage.row("toggle")->text, "Enable dimming");
    // Ends the wait that the loop is in, and so the loop; without it the join would block.
    pacer.stop();
    loop.join();
    // Two periods were asked for: the one that was stepped through and the one cut short by stop.
    EXPECT_EQ(pacer.periods(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                                       std::chrono::milliseconds(250)}));
}

TEST(Periodic, TheProgramsRefresherLooksAtEachChange) {
    TrayAtStart parts;
    auto& [icon_storage, icon, engine, start, items] = parts;
    ASSERT_TRUE(items);
    TrayRefresher refresher(*engine.handle, *items, icon, tray_state_key(start));
    // This pacer waits on the engine's snapshot instead of a clock, so a change is taken at once
    // rather than at the end of a period.
    SnapshotPacer pacer(engine.snapshot);
    const auto period = std::chrono::milliseconds(250);

    EXPECT_TRUE(pacer.wait(period));  // the first look comes at once
    auto off = start;
    off.enabled = false;
    // The wait blocks until a change, so it runs on another thread. The pass runs there too, and
    // is finished once the future is ready.
    auto waited = std::async(std::launch::async, [&] {
        const bool go_on = pacer.wait(period);
        refresher.pass();
        return go_on;
    });
    engine.snapshot->write(start);  // the same state published again wakes nobody
    engine.snapshot->write(off);
    // A bounded wait, so that a missed wake-up shows as a failed check at this line.
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // True means carry on; a stopped pacer would give false.
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(icon_storage.row("toggle")->text, "Enable dimming");

    // A display item's click wakes it though the state is the same.
    const auto seen = engine.snapshot->version();
    on_tray_menu_click("intensity:60", *engine.handle, TrayServices{}, (*items).get());
    // An intensity is part of the change key, so the engine's own new state will wake the
    // refresher and the click need not.
    EXPECT_EQ(engine.snapshot->version(), seen);  // left to the engine's state
    // Display on and off states are outside the key, so the click itself has to raise the version.
    on_tray_menu_click("display:D1", *engine.handle, TrayServices{}, (*items).get());
    ASSERT_EQ(engine.snapshot->version(), seen + 1);  // else the wait below would never end
    EXPECT_TRUE(pacer.wait(period));
}

TEST(Periodic, TheProgramsRefresherEndsWhenStoppedWhileItWaitsForAChange) {
    TrayAtStart parts;
    auto& [icon_storage, icon, engine, start, items] = parts;
    ASSERT_TRUE(items);
    // Whether the toggle item reads `text` within `limit`.
    auto toggle_reads = [&](const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The refresher works on its own thread, so the text is polled until it matches or the
        // time is up.
        while (icon_storage.row("toggle")->text != text && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Looks once more after the loop, so a text that arrived right at the deadline still
        // counts.
        return icon_storage.row("toggle")->text == text;
    };
    auto stop = spawn_tray_refresher(*engine.handle, *items, icon, tray_state_key(start));
    // One count is the test's own pointer and one the refresher's. This baseline gives meaning to
    // the count of 1 after the stop.
    ASSERT_EQ(icon.use_count(), 2) << "the refresher holds the tray icon while it runs";
    // It looks at a change while it runs ...
    auto off = start;
    off.enabled = false;
    engine.snapshot->write(off);
    EXPECT_TRUE(toggle_reads("Enable dimming", std::chrono::seconds(10)));
    // ... and ends, joined, when stopped, though nothing changes any more: it has let go of
    // the tray, and a change it would have taken at once (it waits on the snapshot, not on a
    // period) stays untaken.
    EXPECT_TRUE(stop());
    EXPECT_TRUE(stop()) << "a second stop finds it ended";
    EXPECT_EQ(icon.use_count(), 1) << "the stopped refresher still holds the tray icon";
    // Switches back to enabled, which differs from the last state taken, so a refresher still
    // running would retitle the item.
    engine.snapshot->write(start);
    // That nothing happens can only be shown by waiting, so this check takes its full second when
    // it passes.
    EXPECT_FALSE(toggle_reads("Disable dimming", std::chrono::seconds(1))) << "a stopped refresher looks no more";
}

TEST(Periodic, TheTickerIsAJobEvery30SecondsThatOutlivesTheEngine) {
    testing::EngineProbe engine;
    std::vector<std::chrono::milliseconds> intervals;
    std::function<void()> job;
    // The scheduler is passed in as a function, so the test keeps the interval and the job and
    // runs the job itself, without a timer.
    schedule_automation_ticker(*engine.handle, [&](std::chrono::milliseconds interval, std::function<void()> run) {
        intervals.push_back(interval);
        job = std::move(run);
    });
    // One entry also proves that the job was registered only once.
    EXPECT_EQ(intervals, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(30000)}));
    ASSERT_TRUE(job);
    EXPECT_TRUE(engine.commands().empty());  // the first tick is the job's first run
    job();
    job();
    // One tick per run: two calls, two commands.
    EXPECT_EQ(engine.commands(), (std::vector<EngineCommand>{cmd::AutomationTick{}, cmd::AutomationTick{}}));
    engine.receiver.reset();
    // A tick the engine cannot take is dropped without a throw, which would end the job.
    EXPECT_NO_THROW(job());
    // Run again, because the scheduler keeps calling the job after a tick was dropped.
    EXPECT_NO_THROW(job());
}

}  // namespace
}  // namespace dunmora::shell
