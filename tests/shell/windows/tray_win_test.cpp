// The notification-area icon on the real desktop: the icon is added, the popup menu holds
// the menu model's items, a menu command reaches the shell, and the icon comes back when
// the taskbar is created anew.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "desktop/windows/error_text.hpp"
#include "desktop/windows/tray_icon.hpp"
#include "shell/tray.hpp"
#include "shell/shell_fakes.hpp"
#include "shell/windows/pump.hpp"

namespace dunmora::desktop::windows {
namespace {
namespace cmd = core::engine::cmd;

std::string item_text(HMENU menu, UINT position) {
    wchar_t buffer[256] = {};
    const int n = GetMenuStringW(menu, position, buffer, 256, MF_BYPOSITION);
    return utf16_to_utf8(buffer, n);
}

struct Tray {
    std::shared_ptr<NotifyTray> icon;
    testing::EngineProbe engine;
    shell::SharedTrayItemsRef items;
};

std::unique_ptr<Tray> make_tray() {
    auto t = std::make_unique<Tray>();
    auto icon = NotifyTray::create(std::nullopt);
    EXPECT_TRUE(icon) << (icon ? "" : icon.error());
    if (!icon) return t;
    t->icon = *icon;
    auto config = config::default_config();
    config.general.language = "en";
    config.profiles = {testing::named_profile("p1", "Work & Play", 60)};
    config.active_profile_id = "p1";
    auto items = shell::build_tray(*t->icon, *t->engine.handle, config, {testing::display_info("D1")}, "1.0.1",
                                   shell::TrayServices{});
    EXPECT_TRUE(items) << (items ? "" : items.error());
    if (items) t->items = *items;
    return t;
}

TEST(NotifyTrayWin, TheIconIsAddedAndTheMenuHoldsTheModel) {
    auto t = make_tray();
    ASSERT_TRUE(t->items);
    HMENU popup = t->icon->build_popup();
    ASSERT_NE(popup, nullptr);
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
    EXPECT_EQ(GetMenuItemID(popup, 15), t->icon->command_id("quit"));
    DestroyMenu(popup);
}

TEST(NotifyTrayWin, MenuCommandsReachTheShell) {
    auto t = make_tray();
    ASSERT_TRUE(t->items);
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
    shell::refresh_tray(*t->items, s, *t->engine.handle, *t->icon);
    HMENU popup = t->icon->build_popup();
    EXPECT_EQ(item_text(popup, 0), "Dimming off");
    EXPECT_EQ(item_text(popup, 2), "Enable dimming");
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
    data.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));  // as if the taskbar had gone
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
    SendMessageW(t->icon->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST(NotifyTrayWin, IconFromPixels) {
    platform::RgbaImage image;
    image.width = 16;
    image.height = 16;
    image.pixels.assign(16 * 16 * 4, 0x80);
    HICON icon = icon_from_rgba(image);
    ASSERT_NE(icon, nullptr);
    DestroyIcon(icon);
    image.pixels.resize(10);  // too few bytes
    EXPECT_EQ(icon_from_rgba(image), nullptr);
}

}  // namespace
}  // namespace dunmora::desktop::windows
