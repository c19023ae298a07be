// The tray menu built at start-up: items, ids, texts, check marks and enabled states.
#include <gtest/gtest.h>

#include "shell/tray.hpp"
#include "shell/tray_menu.hpp"
#include "shell_fakes.hpp"

namespace dunmora::shell {
namespace {
using desktop::MenuRow;
using testing::display_config;
using testing::display_info;
using testing::named_profile;
using K = MenuRow::Kind;

// The fake icon reports the menu as a flat list. Depth 0 is the top level, and depth 1 belongs to
// the nearest submenu row above. The final false is the check mark, which normal items do not
// have.
MenuRow normal(int depth, std::string id, std::string text, bool enabled = true) {
    return {depth, K::Normal, std::move(id), std::move(text), enabled, false};
}
MenuRow check(int depth, std::string id, std::string text, bool checked) {
    return {depth, K::Check, std::move(id), std::move(text), true, checked};
}
// Rows are compared field by field, so the values that mean nothing for a separator or submenu
// must still equal what the icon reports: empty id, enabled, unchecked.
MenuRow sep(int depth = 0) { return {depth, K::Separator, "", "", true, false}; }
MenuRow sub(std::string text) { return {0, K::Submenu, "", std::move(text), true, false}; }

// Keeps the icon, the engine and the items alive together, since clicks and updates run between
// them after the build.
struct Built {
    testing::FakeTrayIcon icon;
    testing::EngineProbe engine;
    SharedTrayItemsRef items;
};

// Returned by pointer so that the icon and the engine keep the addresses build_tray was given. A
// failed build is reported but leaves items null, because gtest's fatal checks cannot be used in a
// function that returns a value.
std::unique_ptr<Built> build(const config::AppConfig& config, const std::vector<platform::DisplayInfo>& displays) {
    auto b = std::make_unique<Built>();
    auto items = build_tray(b->icon, *b->engine.handle, config, displays, "1.0.1", TrayServices{});
    EXPECT_TRUE(items) << (items ? "" : items.error());
    if (items) b->items = *items;
    return b;
}

TEST(TrayMenu, StartMenuInEnglish) {
    auto config = config::default_config();
    config.general.language = "en";
    config.profiles = {named_profile("p1", "Work", 60), named_profile("p2", "Night", 80)};
    // Work has intensity 60, which is where the "60%" in the status row and the mark on
    // "intensity:60" come from.
    config.active_profile_id = "p1";
    // Only DISPLAY2 is configured, and as off; DISPLAY1 has no entry and is therefore shown as on.
    config.displays = {display_config("\\\\.\\DISPLAY2", false)};
    auto b = build(config, {display_info("\\\\.\\DISPLAY1"), display_info("\\\\.\\DISPLAY2")});
    ASSERT_TRUE(b->items);
    EXPECT_EQ(b->icon.adds, 1);
    // Status and version are the two disabled rows: they inform and cannot be chosen.
    const std::vector<MenuRow> expected = {
        normal(0, "status", "Dimming · 60%", false),
        sep(),
        normal(0, "toggle", "Disable dimming"),
        sub("Intensity"),
        check(1, "intensity:0", "0%", false),
        check(1, "intensity:20", "20%", false),
        check(1, "intensity:40", "40%", false),
        check(1, "intensity:60", "60%", true),
        check(1, "intensity:80", "80%", false),
        check(1, "intensity:100", "100%", false),
        sep(1),
        normal(1, "intensity_up", "Intensity +"),
        normal(1, "intensity_down", "Intensity −"),
        sep(),
        sub("Profiles"),
        check(1, "profile:p1", "Work", true),
        check(1, "profile:p2", "Night", false),
        sub("Displays"),
        check(1, "display:\\\\.\\DISPLAY1", "Display \\\\.\\DISPLAY1", true),
        check(1, "display:\\\\.\\DISPLAY2", "Display \\\\.\\DISPLAY2", false),
        sep(),
        normal(0, "settings", "Settings…"),
        normal(0, "tray/check-updates", "Check for Updates"),
        sep(),
        normal(0, "tray/export-logs", "Export Logs"),
        normal(0, "tray/official-website", "Official Website"),
        sep(),
        normal(0, "version", "dunmora v1.0.1", false),
        normal(0, "quit", "Quit dunmora"),
    };
    // Comparing whole lists pins order and nesting as well as the content of each row.
    EXPECT_EQ(b->icon.rows(), expected);
    EXPECT_EQ(b->items->label_language(), "en");
}

TEST(TrayMenu, EmptyListsKeepSubmenusAndSeparatorsInJapanese) {
    auto config = config::default_config();
    // A language with a region: the labels are found through the "ja" part.
    config.general.language = "ja-JP";
    config.profiles.clear();
    // No profile has this id, so the intensity falls back to 40, which gives the "40%" and the
    // mark below.
    config.active_profile_id = "gone";
    auto b = build(config, {});
    // The Profiles and Displays submenus stay although no depth 1 row follows them.
    const std::vector<MenuRow> expected = {
        normal(0, "status", "調光中 · 40%", false),
        sep(),
        normal(0, "toggle", "調光をオフ"),
        sub("強度"),
        check(1, "intensity:0", "0%", false),
        check(1, "intensity:20", "20%", false),
        check(1, "intensity:40", "40%", true),
        check(1, "intensity:60", "60%", false),
        check(1, "intensity:80", "80%", false),
        check(1, "intensity:100", "100%", false),
        sep(1),
        normal(1, "intensity_up", "強度 +"),
        normal(1, "intensity_down", "強度 −"),
        sep(),
        sub("プロファイル"),
        sub("ディスプレイ"),
        sep(),
        normal(0, "settings", "設定…"),
        normal(0, "tray/check-updates", "アップデートを確認"),
        sep(),
        normal(0, "tray/export-logs", "ログを書き出す"),
        normal(0, "tray/official-website", "公式サイト"),
        sep(),
        normal(0, "version", "dunmora v1.0.1", false),
        normal(0, "quit", "dunmora を終了"),
    };
    EXPECT_EQ(b->icon.rows(), expected);
    // The configured text, not its matched code.
    EXPECT_EQ(b->items->label_language(), "ja-JP");
}

// Before the engine has reported a state, the intensity comes from the active profile, or is 40 if
// no profile has the active id.
TEST(TrayMenu, StartIntensity) {
    auto config = config::default_config();
    config.profiles = {named_profile("a", "A", 35), named_profile("b", "B", 100)};
    struct Case {
        const char* active;
        std::uint8_t intensity;
    };
    // "B" is the second profile's name and differs from its id "b" only in case; neither makes a
    // match, so it gives 40 and not 100.
    for (const Case c : {Case{"a", 35}, Case{"b", 100}, Case{"B", 40}, Case{"", 40}}) {
        config.active_profile_id = c.active;
        EXPECT_EQ(start_intensity(config), c.intensity) << c.active;
    }
}

// A step is marked only on an exact match: 35 lies between 20 and 40 and marks neither, with no
// rounding to the nearest.
TEST(TrayMenu, IntensityStepMarks) {
    for (const auto& [intensity, marked] :
         std::vector<std::pair<int, const char*>>{{100, "intensity:100"}, {35, nullptr}, {0, "intensity:0"}}) {
        auto [menu, entries] = intensity_submenu("en", static_cast<std::uint8_t>(intensity), nullptr, nullptr);
        // Six steps, from 0 to 100 in twenties. A fatal check, so that the loop cannot pass on an
        // empty list.
        ASSERT_EQ(entries.size(), 6u);
        for (const auto& e : entries)
            EXPECT_EQ(e.item->checked(), marked && e.item->id() == marked) << intensity << " " << e.item->id();
    }
}

// Names need not be unique, so the mark has to follow the id. The two ids differ only in case,
// which would mark both if the comparison ignored it.
TEST(TrayMenu, ProfilesWithOneNameAndByteExactActiveId) {
    const std::vector<config::Profile> profiles = {named_profile("p-1", "Same"), named_profile("P-1", "Same")};
    auto [menu, entries] = profiles_submenu("de", profiles, "P-1");
    EXPECT_EQ(menu->text, "Profile");
    ASSERT_EQ(entries.size(), 2u);
    // The entry keeps the bare id for comparing with the engine's profiles, while the menu item
    // carries it behind "profile:" for the click handler.
    EXPECT_EQ(entries[0].id, "p-1");
    EXPECT_EQ(entries[0].item->id(), "profile:p-1");
    EXPECT_EQ(entries[0].item->text(), "Same");
    EXPECT_FALSE(entries[0].item->checked());
    EXPECT_EQ(entries[1].item->id(), "profile:P-1");
    EXPECT_EQ(entries[1].item->text(), "Same");
    EXPECT_TRUE(entries[1].item->checked());
}

TEST(TrayMenu, DisplayMarksAndNames) {
    auto named = display_info("D3");
    // A display with a name shows it as it is; without one the text is the translated "Display
    // {id}" filled with its id.
    named.name = "Studio";
    const std::vector<platform::DisplayInfo> displays = {display_info("D1"), display_info("d1"), display_info("D2"),
                                                         named};
    // D1 has no configuration of its own: "d1" differs in case only.
    const std::vector<config::DisplayConfig> configs = {display_config("d1", false), display_config("D2", true),
                                                        display_config("D3", false)};
    auto [menu, entries] = displays_submenu("fr", displays, configs);
    EXPECT_EQ(menu->text, "Écrans");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].item->text(), "Écran D1");
    // No entry for exactly "D1" means on. Had case been ignored, the entry for "d1" would have
    // turned it off.
    EXPECT_TRUE(entries[0].item->checked());
    EXPECT_FALSE(entries[1].item->checked());
    EXPECT_TRUE(entries[2].item->checked());
    EXPECT_EQ(entries[3].item->text(), "Studio");
    // The mark is looked up by the id D3, not by the shown name "Studio".
    EXPECT_FALSE(entries[3].item->checked());
}

TEST(TrayMenu, SyncDisplayChecksFollowsTheConfiguration) {
    auto config = config::default_config();
    auto b = build(config, {display_info("D1"), display_info("D2")});
    // D2 is missing from the list and so counts as on; the list is the full state, not a set of
    // changes.
    sync_display_checks(*b->items, {display_config("D1", false)});
    EXPECT_FALSE(b->icon.row("display:D1")->checked);
    EXPECT_TRUE(b->icon.row("display:D2")->checked);
    // Both marks flip, which shows that the sync can set a mark as well as clear one.
    sync_display_checks(*b->items, {display_config("D1", true), display_config("D2", false)});
    EXPECT_TRUE(b->icon.row("display:D1")->checked);
    EXPECT_FALSE(b->icon.row("display:D2")->checked);
}

TEST(TrayMenu, AnIconTheSystemRefusesFailsTheBuild) {
    testing::FakeTrayIcon icon;
    // Makes the fake refuse to be added, as a system without a place for tray icons would.
    icon.fail_add = true;
    testing::EngineProbe engine;
    auto items = build_tray(icon, *engine.handle, config::default_config(), {}, "1.0.1", TrayServices{});
    // The refusal comes back as an error value, not as an exception, so the caller can decide how
    // to go on without a tray.
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error(), "no notification area");
}

// Once a writer has thrown, the record may be half changed, so readers and writers alike leave it
// alone from then on.
TEST(TrayMenu, APoisonedRecordIsLeftAlone) {
    auto b = build(config::default_config(), {display_info("D1")});
    // The exception passes through write to the caller, and marks the record as poisoned on its
    // way.
    EXPECT_THROW(b->items->write([](TrayItems&) { throw std::runtime_error("half done"); }), std::runtime_error);
    EXPECT_TRUE(b->items->poisoned());
    // A read of a poisoned record gives no value, which differs from an empty language text.
    EXPECT_EQ(b->items->label_language(), std::nullopt);
    // On a sound record this would clear the mark of D1. The mark staying shows that the sync did
    // nothing, and it does not throw either.
    sync_display_checks(*b->items, {display_config("D1", false)});
    EXPECT_TRUE(b->icon.row("display:D1")->checked);
}

}  // namespace
}  // namespace dunmora::shell
