// The change key, the refresh that follows the engine's state, and the rebuild in another
// language.
#include <gtest/gtest.h>

#include "shell/periodic.hpp"
#include "shell/tray.hpp"
#include "shell_fakes.hpp"

namespace dunmora::shell {
namespace {
using core::engine::EngineSnapshot;
using core::engine::PauseReason;
using testing::display_config;
using testing::display_info;
using testing::named_profile;

// The parts are enabled, intensity, pause reason, active profile id, profiles as id:name, and
// display ids. Lists are joined by commas. The refresher compares these strings to decide whether
// to act.
TEST(TrayStateKey, SixPartsJoinedByBars) {
    EngineSnapshot s;
    s.enabled = true;
    s.intensity = 40;
    s.active_profile_id = "p1";
    s.profiles = {named_profile("p1", "Work"), named_profile("p2", "Night")};
    s.displays = {display_info("\\\\.\\DISPLAY1"), display_info("\\\\.\\DISPLAY2")};
    EXPECT_EQ(tray_state_key(s), "true|40|None|p1|p1:Work,p2:Night|\\\\.\\DISPLAY1,\\\\.\\DISPLAY2");
    s.enabled = false;
    s.intensity = 0;
    s.pause_reason = PauseReason::SystemView;
    s.profiles.clear();
    s.displays.clear();
    s.active_profile_id.clear();
    // Empty parts keep their bars, so there are always five: two between the first three parts and
    // three at the end, before the empty active id, profiles and displays.
    EXPECT_EQ(tray_state_key(s), "false|0|Some(SystemView)|||");
    s.pause_reason = PauseReason::ExemptApp;
    EXPECT_EQ(tray_state_key(s), "false|0|Some(ExemptApp)|||");
    s.pause_reason = PauseReason::NoFocusPaused;
    EXPECT_EQ(tray_state_key(s), "false|0|Some(NoFocusPaused)|||");
}

TEST(TrayStateKey, LeavesOutWhatItDoesNotWatch) {
    EngineSnapshot a;
    EngineSnapshot b = a;
    // These flags change nothing the tray shows, so they must not cause a refresh.
    b.force_break = true;
    b.presentation = true;
    b.displays = {};
    EXPECT_EQ(tray_state_key(a), tray_state_key(b));
    // Nothing is escaped: two different profile lists can give one key.
    a.profiles = {named_profile("a", "b,c:d")};
    b.profiles = {named_profile("a", "b"), named_profile("c", "d")};
    // Both sides read "a:b,c:d" in the profile part: on one side a single profile named "b,c:d",
    // on the other two profiles joined by a comma.
    EXPECT_EQ(tray_state_key(a), tray_state_key(b));
}

class TrayRefresh : public ::testing::Test {
protected:
    // The configuration and the start snapshot describe the same profiles, active id and
    // intensity. The menu therefore matches the start state, and each test sees only the effect of
    // what it changes itself.
    void SetUp() override {
        config = config::default_config();
        config.general.language = "en";
        config.profiles = {named_profile("p1", "Work", 40), named_profile("p2", "Night", 80)};
        config.active_profile_id = "p1";
        start.profiles = config.profiles;
        start.active_profile_id = "p1";
        start.intensity = 40;
        start.displays = {display_info("D1")};
        // Published before the build, so the engine's snapshot and the menu agree from the outset.
        engine.snapshot->write(start);
        auto built = build_tray(icon, *engine.handle, config, start.displays, "1.0.1", TrayServices{});
        ASSERT_TRUE(built);
        items = *built;
    }
    // Calls refresh_tray directly, past the key check of TrayRefresher, so the refresh itself has
    // to find out what differs.
    void refresh(const EngineSnapshot& s) { refresh_tray(*items, s, *engine.handle, icon); }

    config::AppConfig config;
    EngineSnapshot start;
    testing::FakeTrayIcon icon;
    testing::EngineProbe engine;
    SharedTrayItemsRef items;
};

TEST_F(TrayRefresh, StatusToggleAndIntensityFollowTheSnapshot) {
    auto s = start;
    s.enabled = false;
    s.intensity = 60;
    refresh(s);
    EXPECT_EQ(icon.row("status")->text, "Dimming off");
    EXPECT_EQ(icon.row("toggle")->text, "Enable dimming");
    EXPECT_FALSE(icon.row("intensity:40")->checked);
    EXPECT_TRUE(icon.row("intensity:60")->checked);
    s.enabled = true;
    s.pause_reason = PauseReason::ExemptApp;
    // 35 is not one of the steps, so the mark on 60 must go without another taking its place.
    s.intensity = 35;
    refresh(s);
    EXPECT_EQ(icon.row("status")->text, "Paused");
    EXPECT_EQ(icon.row("toggle")->text, "Disable dimming");
    for (const char* id : {"intensity:0", "intensity:20", "intensity:40", "intensity:60", "intensity:80", "intensity:100"})
        EXPECT_FALSE(icon.row(id)->checked) << id;
    // Items were retitled in place: no new menu was needed.
    EXPECT_EQ(icon.menus_set, 0);
    // The configuration is only needed for display marks, and the display list has not changed.
    EXPECT_EQ(engine.config_requests, 0);
}

TEST_F(TrayRefresh, SwitchingTheActiveProfileMovesOnlyTheMark) {
    auto s = start;
    // Ids, names and order stay the same, so the existing items can be kept and only their marks
    // change.
    s.active_profile_id = "p2";
    refresh(s);
    EXPECT_FALSE(icon.row("profile:p1")->checked);
    EXPECT_TRUE(icon.row("profile:p2")->checked);
    EXPECT_EQ(icon.menus_set, 0);
}

// Items are kept only while the list matches in ids, names and order. Each of the three changes
// breaks one of these and costs one new menu, counted by menus_set.
TEST_F(TrayRefresh, ARenamedAddedOrMovedProfileGivesANewSubmenu) {
    auto s = start;
    s.profiles[1].name = "Late";
    refresh(s);
    EXPECT_EQ(icon.menus_set, 1);
    EXPECT_EQ(icon.row("profile:p2")->text, "Late");
    s.profiles.push_back(named_profile("p3", "Third"));
    s.active_profile_id = "p3";
    refresh(s);
    EXPECT_EQ(icon.menus_set, 2);
    EXPECT_TRUE(icon.row("profile:p3")->checked);
    EXPECT_FALSE(icon.row("profile:p1")->checked);
    // The same three profiles in another order: p2, p1, p3. Comparing them as a set would miss
    // this.
    std::swap(s.profiles[0], s.profiles[1]);
    refresh(s);
    EXPECT_EQ(icon.menus_set, 3);
    std::vector<std::string> order;
    for (auto& r : icon.rows())
        if (r.id.rfind("profile:", 0) == 0) order.push_back(r.id);
    EXPECT_EQ(order, (std::vector<std::string>{"profile:p2", "profile:p1", "profile:p3"}));
}

// The snapshot lists the displays but not which are off. For a changed list the marks must be
// fetched from the engine's configuration.
TEST_F(TrayRefresh, AChangedDisplayListAsksTheEngineForTheMarks) {
    auto served = config;
    served.displays = {display_config("D2", false)};
    // The probe answers configuration requests with this copy, which differs from the one the menu
    // was built with, so the marks show which was used.
    engine.serve_config(served);
    auto s = start;
    s.displays = {display_info("D2"), display_info("D1")};  // plugged in, in front
    refresh(s);
    EXPECT_EQ(engine.config_requests, 1);
    EXPECT_EQ(icon.menus_set, 1);
    std::vector<desktop::MenuRow> displays;
    for (auto& r : icon.rows())
        if (r.id.rfind("display:", 0) == 0) displays.push_back(r);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, "display:D2");
    EXPECT_EQ(displays[0].text, "Display D2");
    // D2 is off in the served configuration; D1 has no entry there and is on.
    EXPECT_FALSE(displays[0].checked);
    EXPECT_EQ(displays[1].id, "display:D1");
    EXPECT_TRUE(displays[1].checked);

    // The same list again: nothing asked, nothing rebuilt.
    refresh(s);
    EXPECT_EQ(engine.config_requests, 1);
    EXPECT_EQ(icon.menus_set, 1);
    // Unplugged.
    s.displays = {display_info("D1")};
    refresh(s);
    // A shorter list is a change too and is asked about again.
    EXPECT_EQ(engine.config_requests, 2);
    EXPECT_FALSE(icon.row("display:D2"));
}

TEST_F(TrayRefresh, AStoppedEngineLeavesTheDisplaysAsTheyWere) {
    // Without a configuration the marks for a new display list cannot be known, so the old submenu
    // stays as a whole instead of being shown with guessed marks.
    engine.receiver.reset();  // the engine is gone: requests fail at once
    auto s = start;
    s.displays = {display_info("D9")};
    s.intensity = 80;
    refresh(s);
    EXPECT_TRUE(icon.row("display:D1"));
    EXPECT_FALSE(icon.row("display:D9"));
    // The failed request holds back only the displays; the intensity from the same snapshot is
    // still applied.
    EXPECT_TRUE(icon.row("intensity:80")->checked);
}

// A rebuild draws on three sources: language and display marks from the engine's configuration, on
// and off from its snapshot, and display texts from the items already shown.
TEST_F(TrayRefresh, RebuildInJapaneseKeepsDisplayTexts) {
    auto served = config;
    served.general.language = "ja";
    served.displays = {display_config("D1", false)};
    engine.serve_config(served);
    auto s = start;
    s.enabled = false;
    // Written to the engine because rebuild_tray_menu takes no snapshot argument; the status and
    // toggle texts below come from this state.
    engine.snapshot->write(s);
    ASSERT_TRUE(rebuild_tray_menu(*items, *engine.handle, icon, "1.0.1"));
    EXPECT_EQ(icon.menus_set, 1);
    EXPECT_EQ(items->label_language(), "ja");
    EXPECT_EQ(icon.row("status")->text, "調光オフ");
    EXPECT_EQ(icon.row("toggle")->text, "調光をオン");
    EXPECT_EQ(icon.row("quit")->text, "dunmora を終了");
    EXPECT_EQ(icon.row("profile:p1")->text, "Work");
    // Still the English text in a Japanese menu: the display's text is carried over and not
    // translated again.
    EXPECT_EQ(icon.row("display:D1")->text, "Display D1");
    // The mark is new, however: it was on before and is off in the served configuration.
    EXPECT_FALSE(icon.row("display:D1")->checked);
    EXPECT_EQ(icon.row("version")->text, "dunmora v1.0.1");
    // The record now holds the new items: a refresh retitles them.
    s.enabled = true;
    refresh(s);
    EXPECT_EQ(icon.row("toggle")->text, "調光をオフ");
}

TEST_F(TrayRefresh, RebuildStoresTheMatchedCode) {
    auto served = config;
    served.general.language = "zh-Hant-TW";
    engine.serve_config(served);
    ASSERT_TRUE(rebuild_tray_menu(*items, *engine.handle, icon, "1.0.1"));
    // build_tray stores the configured text, such as "ja-JP", while a rebuild stores the code it
    // was matched to. Code comparing languages must allow for both forms.
    EXPECT_EQ(items->label_language(), "zh-TW");
    EXPECT_EQ(icon.row("quit")->text, "結束 dunmora");
}

TEST_F(TrayRefresh, RebuildFailures) {
    // The first failure: the configuration cannot be fetched.
    engine.receiver.reset();
    auto failed = rebuild_tray_menu(*items, *engine.handle, icon, "1.0.1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "engine stopped");

    // A second, answering engine, so that the poisoned record is the only cause left for the next
    // failure.
    testing::EngineProbe live;
    live.serve_config(config);
    EXPECT_THROW(items->write([](TrayItems&) { throw std::bad_alloc(); }), std::bad_alloc);
    failed = rebuild_tray_menu(*items, *live.handle, icon, "1.0.1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "tray items lock poisoned");
    // Neither failure touched the icon: the old menu stays in use until a rebuild has succeeded.
    EXPECT_EQ(icon.menus_set, 0);
    // A poisoned record is never refreshed.
    auto s = start;
    s.enabled = false;
    refresh(s);
    EXPECT_EQ(icon.row("toggle")->text, "Disable dimming");
}

TEST_F(TrayRefresh, TheRefresherActsOnlyWhenTheKeyChanges) {
    // The icon belongs to the fixture, so the shared pointer gets a deleter that does nothing.
    TrayRefresher refresher(*engine.handle, items, std::shared_ptr<desktop::TrayIcon>(&icon, [](auto*) {}),
                            tray_state_key(start));
    auto s = start;
    s.enabled = false;
    engine.snapshot->write(s);
    // A change that reverts before the next pass is never seen.
    engine.snapshot->write(start);
    // The state is back at the starting key, so this pass finds nothing to do.
    refresher.pass();
    EXPECT_EQ(icon.row("toggle")->text, "Disable dimming");
    engine.snapshot->write(s);
    refresher.pass();
    EXPECT_EQ(icon.row("toggle")->text, "Enable dimming");
    // After acting, the refresher keeps the new key, against which the next pass compares.
    EXPECT_EQ(refresher.key(), tray_state_key(s));
    // A text set from elsewhere stays until the key changes again.
    items->read([](const TrayItems& r) { r.toggle_item->set_text("elsewhere"); });
    // The planted text makes an unwanted refresh visible: it would put "Enable dimming" back.
    refresher.pass();
    EXPECT_EQ(icon.row("toggle")->text, "elsewhere");
}

}  // namespace
}  // namespace dunmora::shell
