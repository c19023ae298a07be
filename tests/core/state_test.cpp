// Engine state, its start and its snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "config/json.hpp"
#include "core/engine/automation.hpp"
#include "engine_fakes.hpp"
#include "json/emit.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;

// The snapshot is compared as text and not as parsed JSON, so the key order and the form of the
// numbers here are part of the expectation.
constexpr const char* kStandardProfileText =
    R"({"id":"standard","name":"Standard","intensity":40,"color":[0,0,0],)"
    R"("animation":{"enabled":true,"duration_ms":180},"focus_mode":"SingleWindow","focus_limit":1,"appearance":null})";

// The second display lies to the left of the first, which gives a negative x, and its scale of
// 1.25 gives a real fraction. Both forms then appear in the expected text.
std::vector<platform::DisplayInfo> two_displays() {
    return {display("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true, 1.0),
            display("\\\\.\\DISPLAY2", -1280, 0, 1280, 1024, false, 1.25)};
}

// Reads the snapshot that start published in the shared state. Whole frame numbers must keep their
// ".0", absent values are written as null instead of being left out, and JSON doubles each
// backslash of the display ids.
TEST_F(EngineTest, FirstSnapshotTextHasTheKeyOrderAndFloatForm) {
    start(config::default_config(), two_displays());
    const auto text = snapshot_to_json(shared.snapshot->read());
    EXPECT_EQ(text, std::string(R"({"enabled":true,"intensity":40,"active_profile_id":"standard","profiles":[)") +
                        kStandardProfileText +
                        R"(],"pause_reason":null,"displays":[)"
                        R"({"id":"\\\\.\\DISPLAY1","frame":{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0},)"
                        R"("is_primary":true,"scale_factor":1.0,"name":null},)"
                        R"({"id":"\\\\.\\DISPLAY2","frame":{"x":-1280.0,"y":0.0,"width":1280.0,"height":1024.0},)"
                        R"("is_primary":false,"scale_factor":1.25,"name":null}],)"
                        R"("ax_trusted":null,"presentation":false,"force_break":false})");
}

// Each case edits the default config before the start. The commands show what the overlay gets and
// intensity what the snapshot reports; they differ for a stored 200, which is sent as 100 but
// reported as 200.
TEST_F(EngineTest, StartSendsFadeAndIntensityThenTheDisplays) {
    struct Case {
        const char* name;
        std::function<void(config::AppConfig&)> edit;
        std::vector<std::string> commands;
        std::uint8_t intensity;
        std::uint32_t fade;
    };
    // Ids are matched with their case: "Standard" does not find "standard". Intensity and fade are
    // then still 40 and 180, but no display is configured.
    const std::vector<Case> cases = {
        {"defaults", [](config::AppConfig&) {},
         {"SetFadeDuration(180)", "SetIntensity(40)", "ConfigureDisplays([D1 rgb(0,0,0) override=none])"}, 40, 180},
        {"no profile has the active id", [](config::AppConfig& c) { c.active_profile_id = "Standard"; },
         {"SetFadeDuration(180)", "SetIntensity(40)", "ConfigureDisplays([])"}, 40, 180},
        {"active profile at 0", [](config::AppConfig& c) { c.profiles[0].intensity = 0; },
         {"SetFadeDuration(180)", "SetIntensity(0)", "ConfigureDisplays([D1 rgb(0,0,0) override=none])"}, 0, 180},
        {"stored intensity above 100 reaches the overlay as 100",
         [](config::AppConfig& c) { c.profiles[0].intensity = 200; },
         {"SetFadeDuration(180)", "SetIntensity(100)", "ConfigureDisplays([D1 rgb(0,0,0) override=none])"}, 200, 180},
        {"fade and colour of the active profile",
         [](config::AppConfig& c) {
             // The new profile goes behind the default one, so 300, 55 and the warm colour appear
             // only if start looks up the active id instead of taking the first entry.
             c.profiles.push_back(profile("warm", "Warm", 55, {255, 168, 80}, false, 300));
             c.active_profile_id = "warm";
         },
         {"SetFadeDuration(300)", "SetIntensity(55)", "ConfigureDisplays([D1 rgb(255,168,80) override=none])"}, 55,
         300},
    };
    for (const auto& c : cases) {
        // Clears what the overlay has recorded so far, so that sent() holds the commands of this
        // start alone.
        overlay.drain();
        auto config = config::default_config();
        c.edit(config);
        start(config, {display("D1", 0, 0, 1920, 1080, true)}, true);
        EXPECT_EQ(sent(), c.commands) << c.name;
        const auto snap = shared.snapshot->read();
        EXPECT_EQ(snap.intensity, c.intensity) << c.name;
        EXPECT_TRUE(snap.enabled) << c.name;
        EXPECT_EQ(ctx().fade_ms, c.fade) << c.name;
        // Start prepares the overlays but does not show them: the lists above contain no Dim, and
        // the state stays hidden.
        EXPECT_TRUE(ctx().hidden) << c.name;
        EXPECT_EQ(ctx().started_at, test_start()) << c.name;
    }
}

// The text is the shortest one that reads back as the same double, so 1.0 / 3 needs sixteen
// digits. Whole numbers get ".0" to stay recognisable as reals, unless an exponent already does
// that, as in 1e+16. JSON has no NaN or infinity, so these become null.
TEST(EngineFloats, ShortestFormWithAFractionOrExponentAndNullWhenNotFinite) {
    struct Case {
        double value;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{
             {1920.0, "1920.0"}, {1.25, "1.25"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {-1280.0, "-1280.0"},
             {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {1e16, "1e+16"}, {1.5e-7, "1.5e-07"},
             {std::numeric_limits<double>::quiet_NaN(), "null"},
             {std::numeric_limits<double>::infinity(), "null"},
             {-std::numeric_limits<double>::infinity(), "null"},
         }) {
        std::string out;
        json::append_json_real(out, c.value);
        EXPECT_EQ(out, c.text);
        // A null would not read back as a number, so the way back is tried for finite values only.
        if (std::isfinite(c.value)) {
            auto back = json::parse(out);
            ASSERT_TRUE(back) << out;
            // -0.0 compares equal to 0.0, so a lost sign would pass here; the text comparison
            // above catches it.
            EXPECT_EQ(back->get<double>(), c.value) << out;
        }
    }
    // The emitter builds a JSON value instead of appending to a string, and must turn NaN into
    // null in the same way.
    json::ValueEmitter e;
    e.begin_array();
    e.real(2.5);
    e.real(std::numeric_limits<double>::quiet_NaN());
    e.end_array();
    EXPECT_EQ(e.take().dump(), "[2.5,null]");
}

TEST_F(EngineTest, SnapshotFollowsPauseReasonAndForceBreak) {
    start();
    for (auto [reason, text] : std::vector<std::pair<PauseReason, std::string>>{
             {PauseReason::ExemptApp, "\"ExemptApp\""},
             {PauseReason::NoFocusPaused, "\"NoFocusPaused\""},
             {PauseReason::SystemView, "\"SystemView\""}}) {
        ctx().pause_reason = reason;
        // The closing quote and the comma belong to the search text, so the whole value has to
        // match and not just its beginning.
        EXPECT_NE(snapshot_to_json(build_snapshot(ctx())).find("\"pause_reason\":" + text + ","), std::string::npos);
    }
    ctx().pause_reason.reset();
    apply_trigger_action(ctx(), config::action::ForceBreak{5});
    EXPECT_TRUE(build_snapshot(ctx()).force_break);
    // force_break is the last key, so its value can be checked at the end of the text.
    EXPECT_TRUE(snapshot_to_json(build_snapshot(ctx())).ends_with("\"force_break\":true}"));
    // Skipping must end the break at once, although the clock has not moved.
    command(cmd::SkipForceBreak{});
    EXPECT_FALSE(build_snapshot(ctx()).force_break);
}

TEST_F(EngineTest, PersistWritesConfigAndKeepsOtherKeys) {
    {
        // Puts a key beside "config" that persist_config knows nothing about and must leave in
        // place.
        auto store = stores->open("store.json");
        ASSERT_TRUE(store);
        (*store)->set("analyticsEnabled", false);
    }
    auto config = config::default_config();
    config.ui_theme.theme = "dark";
    config.mcp.token = "kept-in-the-store";
    EXPECT_TRUE(persist_config(stores.get(), config));
    // A second service on the same folder has to read the file, so the checks do not rest on what
    // the first one holds in memory.
    desktop::StoreService fresh(dir.path());
    auto store = fresh.open("store.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->get("config"), config::config_to_value(config));
    EXPECT_EQ((*store)->get("analyticsEnabled"), json::Value(false));
    EXPECT_TRUE(logs.lines().empty());
}

// A failed save is reported twice with the same reason: as the returned error for the caller and
// as a warning in the log.
TEST_F(EngineTest, PersistFailuresAreWarnings) {
    desktop::StoreService nowhere{std::filesystem::path()};
    const auto unknown = persist_config(&nowhere, config::default_config());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "the application data folder is unknown");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "WARN dunmora_lib::core::engine: persist config failed: the application data folder is unknown"}));

    // A store file that could not be read is never replaced; the engine says so.
    std::ofstream(dir.path() / "store.json") << "{not json";
    // Created after the damaged file was written, so this service finds the broken JSON when it
    // opens the store.
    desktop::StoreService broken(dir.path());
    const auto refused = persist_config(&broken, config::default_config());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("refusing to replace ")) << refused.error();
    const auto lines = logs.lines();
    // Reading the log does not empty it: the warning of the first failure is still at index 0, and
    // the new one follows at index 1.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("WARN dunmora_lib::core::engine: persist config failed: refusing to replace "))
        << lines[1];
}

}  // namespace
}  // namespace dunmora::testing
