// The notification-area icon on the real desktop: the icon is added, the popup menu holds
// the menu model's items, a menu command reaches the shell, and the icon comes back when
// the taskbar is created anew.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "desktop/windows/error_text.hpp"
#include "desktop/windows/tray_icon.hpp"
#include "shell/tray.hpp"
#include "shell/shell_fakes.hpp"
#include "shell/windows/pump.hpp"

namespace dunmora::desktop::windows {
namespace {
namespace cmd = core::engine::cmd;

// Looks the item up by position, so submenus can be read like commands. Text beyond 255 characters
// would be cut off.
std::string item_text(HMENU menu, UINT position) {
    wchar_t buffer[256] = {};
    const int n = GetMenuStringW(menu, position, buffer, 256, MF_BYPOSITION);
    return utf16_to_utf8(buffer, n);
}

// What one tray test keeps alive together. items stays null when creating or building the tray
// failed, and that is what the tests assert.
struct Tray {
    std::shared_ptr<NotifyTray> icon;
    testing::EngineProbe engine;
    shell::SharedTrayItemsRef items;
};

// Gives the tray a fixed model: English texts, one active profile at 60% and one display, on which
// the positions and texts in the tests rest. An error is returned and not asserted, because some
// tests expect the build to fail.
util::Expected<shell::SharedTrayItemsRef> build_on(Tray& t) {
    auto config = config::default_config();
    config.general.language = "en";
    config.profiles = {testing::named_profile("p1", "Work & Play", 60)};
    config.active_profile_id = "p1";
    return shell::build_tray(*t.icon, *t.engine.handle, config, {testing::display_info("D1")}, "1.0.1",
                             shell::TrayServices{});
}

// Never returns null: after a failure, already recorded here, the tray comes back without items,
// so tests check t->items before going on.
std::unique_ptr<Tray> make_tray(NotifyTrayOptions options = {}) {
    auto t = std::make_unique<Tray>();
    auto icon = NotifyTray::create(std::nullopt, std::move(options));
    EXPECT_TRUE(icon) << (icon ? "" : icon.error());
    if (!icon) return t;
    t->icon = *icon;
    auto items = build_on(*t);
    EXPECT_TRUE(items) << (items ? "" : items.error());
    if (items) t->items = *items;
    return t;
}

TEST(NotifyTrayWin, TheIconIsAddedAndTheMenuHoldsTheModel) {
    auto t = make_tray();
    ASSERT_TRUE(t->items);
    HMENU popup = t->icon->build_popup();
    ASSERT_NE(popup, nullptr);
    // Separators and submenus count as positions too. This must stop the test on a mismatch: for a
    // position that does not exist GetMenuState returns -1, in which every flag looks set.
    ASSERT_EQ(GetMenuItemCount(popup), 16);
    EXPECT_EQ(item_text(popup, 0), "Dimming · 60%");
    EXPECT_TRUE(GetMenuState(popup, 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(popup, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(item_text(popup, 2), "Disable dimming");
    EXPECT_EQ(item_text(popup, 3), "Intensity");
    HMENU intensity = GetSubMenu(popup, 3);
    ASSERT_NE(intensity, nullptr);
    ASSERT_EQ(GetMenuItemCount(intensity), 9);
    EXPECT_EQ(item_text(intensity, 3), "60%");
    // The active profile's 60% is the entry at position 3; its neighbour is looked at as well, to
    // see that the check mark is not on both.
    EXPECT_TRUE(GetMenuState(intensity, 3, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(intensity, 2, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_EQ(item_text(intensity, 8), "Intensity −");
    HMENU profiles = GetSubMenu(popup, 5);
    ASSERT_NE(profiles, nullptr);
    EXPECT_EQ(item_text(profiles, 0), "Work && Play");  // a literal "&", not an access key
    EXPECT_TRUE(GetMenuState(profiles, 0, MF_BYPOSITION) & MF_CHECKED);
    HMENU displays = GetSubMenu(popup, 6);
    ASSERT_NE(displays, nullptr);
    EXPECT_EQ(item_text(displays, 0), "Display D1");
    EXPECT_EQ(item_text(popup, 14), "dunmora v1.0.1");
    EXPECT_TRUE(GetMenuState(popup, 14, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_EQ(item_text(popup, 15), "Quit dunmora");
    // The number in the popup must be the one command_id() gives, since WM_COMMAND brings back
    // nothing but this number.
    EXPECT_EQ(GetMenuItemID(popup, 15), t->icon->command_id("quit"));
    // The popup belongs to the caller, and destroying it destroys its submenus with it.
    DestroyMenu(popup);
}

TEST(NotifyTrayWin, MenuCommandsReachTheShell) {
    auto t = make_tray();
    ASSERT_TRUE(t->items);
    // One command is sent and one posted: SendMessageW calls the window procedure directly, while
    // the posted one waits in the queue until pump_until dispatches it.
    SendMessageW(t->icon->window(), WM_COMMAND, MAKEWPARAM(t->icon->command_id("intensity:20"), 0), 0);
    PostMessageW(t->icon->window(), WM_COMMAND, MAKEWPARAM(t->icon->command_id("quit"), 0), 0);
    std::vector<core::engine::EngineCommand> commands;
    ASSERT_TRUE(testing::pump_until([&] {
        for (auto& c : t->engine.commands()) commands.push_back(c);
        return commands.size() >= 2;
    }));
    EXPECT_EQ(commands, (std::vector<core::engine::EngineCommand>{cmd::SetIntensity{20}, cmd::Quit{}}));
    // An unknown command number does nothing.
    SendMessageW(t->icon->window(), WM_COMMAND, MAKEWPARAM(0xFFF0, 0), 0);
    // The two earlier commands were already taken out above, so anything found here would come
    // from the unknown number.
    EXPECT_TRUE(t->engine.commands().empty());
}

TEST(NotifyTrayWin, ARefreshShowsInTheNextPopup) {
    auto t = make_tray();
    ASSERT_TRUE(t->items);
    core::engine::EngineSnapshot s;
    s.enabled = false;
    s.intensity = 20;
    s.active_profile_id = "p1";
    s.profiles = {testing::named_profile("p1", "Renamed")};
    s.displays = {testing::display_info("D1")};
    // The popup is built after the refresh, as its texts are those of the model at the time it is
    // built.
    shell::refresh_tray(*t->items, s, *t->engine.handle, *t->icon);
    HMENU popup = t->icon->build_popup();
    // Once dimming is off the first line shows no percentage, although the snapshot still has an
    // intensity of 20.
    EXPECT_EQ(item_text(popup, 0), "Dimming off");
    EXPECT_EQ(item_text(popup, 2), "Enable dimming");
    // Position 1 is the 20% entry: the check mark has moved there from 60% at position 3.
    EXPECT_TRUE(GetMenuState(GetSubMenu(popup, 3), 1, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_EQ(item_text(GetSubMenu(popup, 5), 0), "Renamed");
    DestroyMenu(popup);
}

TEST(NotifyTrayWin, TheIconComesBackWithANewTaskbar) {
    auto t = make_tray();
    ASSERT_TRUE(t->items);
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = t->icon->window();
    // The window and this number together name the icon, so it has to match the number the tray
    // adds its icon with.
    data.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));  // as if the taskbar had gone
    // NIM_MODIFY fails for an icon that is not there. With no flags set it changes nothing, which
    // makes it a plain question whether the icon exists.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
    // The system gives the same number for the same name in every caller, so this is the message
    // the tray listens for. It is sent, so it has been handled before the next line asks for the
    // icon.
    SendMessageW(t->icon->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

// The shell as at a start at login: NIM_ADD is refused while `refuse` says so; every other
// call, and an add it lets through, goes to the system.
struct LateTaskbar {
    // Atomic, like the counters, because announce_taskbar's thread uses them while add() runs on
    // the test's thread.
    std::atomic<bool> refuse{true};
    std::atomic<int> refused_adds{0};
    // Counts every NIM_ADD, refused or not: equal to refused_adds means that none reached the
    // system.
    std::atomic<int> adds{0};

    static NotifyTrayOptions options(const std::shared_ptr<LateTaskbar>& shell, std::chrono::milliseconds wait,
                                     std::chrono::milliseconds retry) {
        NotifyTrayOptions o;
        // The function holds its own reference to the fake, which therefore lives at least as long
        // as the tray's options do.
        o.notify = [shell](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
            if (message == NIM_ADD) {
                ++shell->adds;
                if (shell->refuse) {
                    ++shell->refused_adds;
                    return FALSE;
                }
            }
            return Shell_NotifyIconW(message, data);
        };
        // The wait limits how long add() goes on in all; the retry is the pause between two
        // attempts.
        o.taskbar_wait = wait;
        o.retry = retry;
        return o;
    }
};

// What the tray's add() does meanwhile on another thread: once a first add was refused, the
// taskbar comes (or, with `taken` false, comes and still refuses) and announces itself.
std::thread announce_taskbar(const std::shared_ptr<LateTaskbar>& shell, HWND tray_window, bool taken) {
    return std::thread([shell, tray_window, taken] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the first refusal, since a taskbar that came earlier would take the first add
        // and leave nothing to test. The deadline lets the thread end even if no add is ever made.
        while (shell->refused_adds == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Cleared before the announcement goes out, so that the add made in answer to it is let
        // through.
        if (taken) shell->refuse = false;
        // Posted from this other thread, so it arrives only if add() takes messages while it
        // waits.
        PostMessageW(tray_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    });
}

// Asks with an empty NIM_MODIFY, which goes straight to the system and so past the LateTaskbar
// fake and its counters.
bool icon_is_there(HWND tray_window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray_window;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &data);
}

struct Started {
    std::unique_ptr<Tray> tray;
    util::Expected<shell::SharedTrayItemsRef> items;
    std::chrono::milliseconds took;
};

// A tray whose first add is refused: build_tray with the taskbar of `shell`.
std::optional<Started> start_late(const std::shared_ptr<LateTaskbar>& shell, std::chrono::milliseconds wait,
                                  std::chrono::milliseconds retry, std::optional<bool> announce_taken) {
    auto t = std::make_unique<Tray>();
    auto icon = NotifyTray::create(std::nullopt, LateTaskbar::options(shell, wait, retry));
    // No value means that the tray could not even be created; a failed add is reported in
    // Started::items instead.
    if (!icon) return std::nullopt;
    t->icon = *icon;
    std::thread announcer;
    // Started before build_on, which does not return until the icon is taken or given up. Without
    // a value nobody announces a taskbar; otherwise the value says whether it takes the icon.
    if (announce_taken) announcer = announce_taskbar(shell, t->icon->window(), *announce_taken);
    const auto begin = std::chrono::steady_clock::now();
    auto items = build_on(*t);
    // Measured before the join, so that only the build counts and not the announcer's end.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    // Needed before the return: destroying a thread that is still joinable ends the program.
    if (announcer.joinable()) announcer.join();
    return Started{std::move(t), std::move(items), took};
}

TEST(NotifyTrayWin, AtALoginStartTheIconIsAddedWhenTheTaskbarAnnouncesItself) {
    auto shell = std::make_shared<LateTaskbar>();
    // No retry of its own within the test's time: only the announcement brings the icon.
    auto started = start_late(shell, std::chrono::seconds(60), std::chrono::seconds(60), true);
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->items) << started->items.error();
    // Half of the 60 seconds given for both the wait and the retry, so neither of them can have
    // brought the icon.
    EXPECT_LT(started->took, std::chrono::seconds(30));
    EXPECT_EQ(shell->refused_adds, 1);
    // The refused first add and the one made on the announcement.
    EXPECT_EQ(shell->adds, 2);
    EXPECT_TRUE(icon_is_there(started->tray->icon->window()));
    // The menu works as after a first add that succeeded.
    SendMessageW(started->tray->icon->window(), WM_COMMAND, MAKEWPARAM(started->tray->icon->command_id("quit"), 0), 0);
    EXPECT_EQ(started->tray->engine.commands(), (std::vector<core::engine::EngineCommand>{cmd::Quit{}}));
}

TEST(NotifyTrayWin, ARefusedIconIsTriedAgainUntilTheShellTakesIt) {
    auto shell = std::make_shared<LateTaskbar>();
    auto t = std::make_unique<Tray>();
    auto options = LateTaskbar::options(shell, std::chrono::seconds(60), std::chrono::milliseconds(20));
    // Copied before options.notify is replaced, as the new function passes its calls on to this
    // one.
    auto notify = options.notify;
    options.notify = [shell, notify](DWORD message, NOTIFYICONDATAW* data) {
        // The inner function counts the add only after this check. On the fourth call adds is
        // therefore still 3; refuse is cleared, the count goes to 4 and the add reaches the
        // system, leaving three refusals.
        if (message == NIM_ADD && shell->adds == 3) shell->refuse = false;  // the fourth add is taken
        return notify(message, data);
    };
    auto icon = NotifyTray::create(std::nullopt, std::move(options));
    ASSERT_TRUE(icon);
    t->icon = *icon;
    auto items = build_on(*t);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(shell->refused_adds, 3);
    EXPECT_TRUE(icon_is_there(t->icon->window()));
}

TEST(NotifyTrayWin, WithoutATaskbarTheAddFailsOnceTheWaitIsOver) {
    const struct {
        const char* name;
        std::chrono::milliseconds wait;
        // No value: no taskbar ever announces itself. False: one does, but goes on refusing the
        // icon.
        std::optional<bool> announce_taken;
        const char* error;
    } cases[] = {
        {"no taskbar", std::chrono::seconds(1), std::nullopt, "Shell_NotifyIconW(NIM_ADD) failed: no taskbar within 1 s"},
        {"the announced taskbar refuses it", std::chrono::seconds(60), false,
         "Shell_NotifyIconW(NIM_ADD) failed after the taskbar was created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = std::make_shared<LateTaskbar>();
        auto started = start_late(shell, c.wait, std::chrono::milliseconds(50), c.announce_taken);
        ASSERT_TRUE(started);
        ASSERT_FALSE(started->items);
        EXPECT_EQ(started->items.error(), c.error);
        // The first add and at least one more, made on a retry or on the announcement.
        EXPECT_GE(shell->refused_adds, 2);
        EXPECT_EQ(shell->refused_adds, shell->adds);
        // Only the case without an announcement has to use up its wait of 1 second. The other must
        // give up on the refusal, long before its 60 seconds, which the limit below checks.
        if (!c.announce_taken) {
            EXPECT_GE(started->took, c.wait);
        }
        EXPECT_LT(started->took, std::chrono::seconds(30));
        EXPECT_FALSE(icon_is_there(started->tray->icon->window()));
    }
}

// Items come and go (profiles, displays): a new item takes the command number of one that is
// gone, so that the numbers stay within the 16 bits WM_COMMAND carries and a click always
// reaches the item it was made for.
TEST(NotifyTrayWin, CommandNumbersOfItemsThatAreGoneAreUsedAgain) {
    auto icon = NotifyTray::create(std::nullopt);
    ASSERT_TRUE(icon);
    auto tray = *icon;
    std::vector<std::string> clicks;
    // Each menu has two commands, a lasting "quit" and one check item whose id changes from turn
    // to turn.
    auto menu_with = [](const std::string& id) {
        desktop::Menu menu;
        menu.entries = {desktop::MenuItem::normal("quit", "Quit", true), desktop::MenuSeparator{},
                        desktop::MenuItem::check(id, id, true, false)};
        return menu;
    };
    ASSERT_TRUE(tray->add(menu_with("profile:0"), [&](const std::string& item) { clicks.push_back(item); }));
    const UINT quit = tray->command_id("quit");
    UINT highest = tray->command_id("profile:0");
    // More distinct items over time than 16 bits can number.
    constexpr int kItems = 70'000;
    // Each turn drops profile:i-1 and brings profile:i, so only two commands exist at a time.
    // Numbers that were never used again would pass 65,535 before the loop ends.
    for (int i = 1; i < kItems; ++i) {
        const std::string id = "profile:" + std::to_string(i);
        tray->set_menu(menu_with(id));
        // The maximum is taken on each turn, because a high number given in between would not show
        // in the last one.
        highest = std::max(highest, tray->command_id(id));
    }
    // Two numbers are in use at a time; a third leaves room for a new item that is numbered before
    // the old one's number is free.
    EXPECT_LE(highest, 3u);
    EXPECT_EQ(tray->command_id("quit"), quit);  // an item that stays keeps its number
    const std::string last = "profile:" + std::to_string(kItems - 1);
    // Many items before it may have had this number; the click must report the last one's id and
    // none of theirs.
    SendMessageW(tray->window(), WM_COMMAND, MAKEWPARAM(tray->command_id(last), 0), 0);
    SendMessageW(tray->window(), WM_COMMAND, MAKEWPARAM(quit, 0), 0);
    EXPECT_EQ(clicks, (std::vector<std::string>{last, "quit"}));
    // The popup carries the same numbers.
    HMENU popup = tray->build_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemID(popup, 0), quit);
    // Position 1 is the separator, so the check item is at 2.
    EXPECT_EQ(GetMenuItemID(popup, 2), tray->command_id(last));
    DestroyMenu(popup);
}

TEST(NotifyTrayWin, IconFromPixels) {
    platform::RgbaImage image;
    image.width = 16;
    image.height = 16;
    // Four bytes for each pixel: 16 * 16 * 4 = 1024.
    image.pixels.assign(16 * 16 * 4, 0x80);
    HICON icon = icon_from_rgba(image);
    ASSERT_NE(icon, nullptr);
    DestroyIcon(icon);
    // Width and height still say 16 by 16, which needs 1024 bytes. The size has to be checked
    // against them, or the conversion would read past the end of the 10 that are left.
    image.pixels.resize(10);  // too few bytes
    EXPECT_EQ(icon_from_rgba(image), nullptr);
}

}  // namespace
}  // namespace dunmora::desktop::windows
