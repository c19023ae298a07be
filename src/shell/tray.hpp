// Building the tray, following the engine's state, rebuilding the menu in another language,
// and what a click on a menu item does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/types.hpp"
#include "core/engine/handle.hpp"
#include "desktop/app.hpp"
#include "desktop/tray_icon.hpp"
#include "json/value.hpp"
#include "platform/display.hpp"
#include "shell/tray_menu.hpp"
#include "util/expected.hpp"

namespace dunmora::shell {

inline constexpr const char* kTrayIconId = "dunmora-tray";
inline constexpr const char* kCheckUpdatesEvent = "tray:check-updates";
inline constexpr const char* kExportLogsEvent = "tray:export-logs";
inline constexpr const char* kTrayClickedEvent = "tray_menu_clicked";
// The product's web site, opened by "tray/official-website".
inline constexpr const char* kDefaultWebsiteUrl = "https://dunmora.app";
inline constexpr const char* kTrayItemsPoisoned = "tray items lock poisoned";

// What the menu's clicks reach besides the engine. Every member may be left empty.
struct TrayServices {
    // Emits the front-end events of "tray/check-updates" and "tray/export-logs".
    std::shared_ptr<desktop::AppHandle> app;
    // Records an analytics event (the analytics switch is the callee's business).
    std::function<void(std::string_view event, json::Value properties)> track;
    // Opens an address with the system's default handler.
    std::function<util::Status(std::string_view url)> open_url;
    std::string website_url = kDefaultWebsiteUrl;
};

// What a click on the item with this id comes to.
namespace click {
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
struct Emit {
    std::string event;
    bool operator==(const Emit&) const = default;
};
struct OpenWebsite {
    bool operator==(const OpenWebsite&) const = default;
};
struct Send {
    core::engine::EngineCommand command;
    bool operator==(const Send&) const = default;
};
}  // namespace click
using TrayClickAction = std::variant<click::Nothing, click::Emit, click::OpenWebsite, click::Send>;

TrayClickAction tray_click_action(std::string_view item_id);

// The whole click: records "tray_menu_clicked" with {"item": id}, then acts. A display
// click also asks the refresher to bring the display check marks in line with the engine.
void on_tray_menu_click(std::string_view item_id, const core::engine::EngineHandle& engine,
                        const TrayServices& services, SharedTrayItems* items);

// The intensity of the configuration's active profile; 40 when no profile has its id.
std::uint8_t start_intensity(const config::AppConfig& config);

// The change key of the refresher: enabled|intensity|pause reason|active profile id|
// id:name,...|display id,...
std::string tray_state_key(const core::engine::EngineSnapshot& snapshot);

// Makes the menu from the start-up configuration and the engine's displays and puts the
// icon into the notification area with the click handler. `version` is the application's
// version text. Fails when the icon cannot be added.
util::Expected<SharedTrayItemsRef> build_tray(desktop::TrayIcon& icon, const core::engine::EngineHandle& engine,
                                              const config::AppConfig& config,
                                              const std::vector<platform::DisplayInfo>& displays,
                                              std::string_view version, TrayServices services);

// Brings the menu in line with the snapshot: status, toggle, intensity marks; a new
// displays submenu when the display list changed (with the engine's configuration for the
// marks); a new profiles submenu when the profiles' ids or names changed, else the profile
// marks. Never fails; does nothing when the items are poisoned.
void refresh_tray(SharedTrayItems& items, const core::engine::EngineSnapshot& snapshot,
                  const core::engine::EngineHandle& engine, desktop::TrayIcon& icon);

// Makes every item anew in the language of the engine's configuration (display items keep
// their texts) and installs the new menu. The error is the configuration request's text or
// "tray items lock poisoned"; the old menu stays then.
util::Status rebuild_tray_menu(SharedTrayItems& items, const core::engine::EngineHandle& engine,
                               desktop::TrayIcon& icon, std::string_view version);

// Asks the engine for its configuration and sets the display check marks from it; a failed
// request changes nothing.
void sync_display_checks_from_engine(const SharedTrayItems& items, const core::engine::EngineHandle& engine);

}  // namespace dunmora::shell
