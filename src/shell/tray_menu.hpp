// The tray menu: its items with their ids and texts, the record of item handles that later
// code retitles, and the builders of the three submenus and the whole menu.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/types.hpp"
#include "desktop/menu.hpp"
#include "platform/display.hpp"

namespace dunmora::shell {

// Item ids.
inline constexpr std::string_view kStatusId = "status";
inline constexpr std::string_view kToggleId = "toggle";
inline constexpr std::string_view kIntensityUpId = "intensity_up";
inline constexpr std::string_view kIntensityDownId = "intensity_down";
inline constexpr std::string_view kSettingsId = "settings";
inline constexpr std::string_view kCheckUpdatesId = "tray/check-updates";
inline constexpr std::string_view kExportLogsId = "tray/export-logs";
inline constexpr std::string_view kWebsiteId = "tray/official-website";
inline constexpr std::string_view kVersionId = "version";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kIntensityPrefix = "intensity:";
inline constexpr std::string_view kProfilePrefix = "profile:";
inline constexpr std::string_view kDisplayPrefix = "display:";

// The intensity steps of the submenu, top to bottom.
inline constexpr std::uint8_t kIntensitySteps[] = {0, 20, 40, 60, 80, 100};

struct IntensityEntry {
    std::uint8_t value = 0;
    desktop::MenuItemRef item;
};

struct IdEntry {
    std::string id;  // the profile's or display's id, not the item id
    desktop::MenuItemRef item;
};

// The handles of one built menu.
struct TrayItems {
    // After a build the configured language text; after a rebuild its matched code.
    std::string label_language;
    std::vector<IntensityEntry> intensity_entries;
    std::vector<IdEntry> profile_entries;
    std::vector<IdEntry> display_entries;
    desktop::MenuItemRef status_item;
    desktop::MenuItemRef toggle_item;
    desktop::MenuItemRef settings_item;
    desktop::MenuItemRef check_updates_item;
    desktop::MenuItemRef export_logs_item;
    desktop::MenuItemRef website_item;
    desktop::MenuItemRef version_item;
    desktop::MenuItemRef quit_item;
    desktop::SubmenuRef intensity_menu;  // holds "intensity_up" and "intensity_down"
    desktop::SubmenuRef profiles_menu;
    desktop::SubmenuRef displays_menu;
};

// TrayItems shared between the UI thread, the refresher and the IPC commands, behind a
// read-write lock. A writer that fails part-way (throws) leaves the record poisoned: from
// then on readers and writers are refused, as the record may be half replaced.
class SharedTrayItems {
public:
    explicit SharedTrayItems(TrayItems items) : items_(std::move(items)) {}

    bool poisoned() const { return poisoned_.load(); }

    // Runs f(const TrayItems&) under the read lock; false when poisoned (f is not run).
    template <class F>
    bool read(F&& f) const {
        std::shared_lock lock(mutex_);
        if (poisoned_.load()) return false;
        std::forward<F>(f)(items_);
        return true;
    }

    // Runs f(TrayItems&) under the write lock; false when poisoned (f is not run). An
    // exception out of f poisons the record and is passed on.
    template <class F>
    bool write(F&& f) {
        std::unique_lock lock(mutex_);
        if (poisoned_.load()) return false;
        try {
            std::forward<F>(f)(items_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return true;
    }

    // The language the labels were built for; none when poisoned.
    std::optional<std::string> label_language() const;

    // A display item was clicked: the refresher brings the display check marks in line
    // with the engine's configuration on its next pass.
    void request_display_sync() { display_sync_requested_ = true; }
    bool take_display_sync_request() { return display_sync_requested_.exchange(false); }

private:
    mutable std::shared_mutex mutex_;
    TrayItems items_;
    std::atomic<bool> poisoned_{false};
    std::atomic<bool> display_sync_requested_{false};
};

using SharedTrayItemsRef = std::shared_ptr<SharedTrayItems>;

SharedTrayItemsRef new_tray_items(TrayItems items);

// "intensity:" + value, "profile:" + id, "display:" + id.
std::string intensity_item_id(std::uint8_t value);
std::string profile_item_id(std::string_view profile_id);
std::string display_item_id(std::string_view display_id);

// Marked when a DisplayConfig with this id (byte for byte) is enabled, or when there is none.
bool display_checked(std::string_view display_id, const std::vector<config::DisplayConfig>& configs);

// The six steps (only the step equal to `intensity` marked), a separator and the two
// given items.
std::pair<desktop::SubmenuRef, std::vector<IntensityEntry>> intensity_submenu(std::string_view language,
                                                                             std::uint8_t intensity,
                                                                             desktop::MenuItemRef intensity_up,
                                                                             desktop::MenuItemRef intensity_down);

// One check item per profile with its name as stored; the active one marked.
std::pair<desktop::SubmenuRef, std::vector<IdEntry>> profiles_submenu(std::string_view language,
                                                                     const std::vector<config::Profile>& profiles,
                                                                     std::string_view active_profile_id);

// One check item per display: its name when it has one, else label display_n.
std::pair<desktop::SubmenuRef, std::vector<IdEntry>> displays_submenu(
    std::string_view language, const std::vector<platform::DisplayInfo>& displays,
    const std::vector<config::DisplayConfig>& display_configs);

// A new menu in the fixed order, with `profiles_menu` at the profiles' place and all other
// entries from `items`.
desktop::Menu assemble_tray_menu(const TrayItems& items, const desktop::SubmenuRef& profiles_menu);

// The display items' check marks follow `display_configs`. Does nothing when poisoned.
void sync_display_checks(const SharedTrayItems& items, const std::vector<config::DisplayConfig>& display_configs);

}  // namespace dunmora::shell
