/*
 * Builds the tray menu out of item handles that the menu and the TrayItems record share. Each
 * submenu builder returns the submenu together with a list of its check items, so that a mark can
 * later be changed through the record without building the menu again. assemble_tray_menu then
 * joins the submenus and the single items into one menu. display_checked decides the display marks
 * both at building and in sync_display_checks, which keeps the two in agreement.
 */
#include "shell/tray_menu.hpp"

#include "shell/tray_labels.hpp"

namespace dunmora::shell {

std::optional<std::string> SharedTrayItems::label_language() const {
    std::optional<std::string> language;
    // The text is copied while the read lock is held, so the caller gets no reference into a
    // record that a writer may replace.
    if (!read([&](const TrayItems& items) { language = items.label_language; })) return std::nullopt;
    return language;
}

SharedTrayItemsRef new_tray_items(TrayItems items) {
    // SharedTrayItems holds a mutex and atomics and so can be neither copied nor moved; its users
    // share this one object through the pointer.
    return std::make_shared<SharedTrayItems>(std::move(items));
}

std::string intensity_item_id(std::uint8_t value) {
    // std::to_string takes the value as a number, not as a character: 40 gives "intensity:40".
    return std::string(kIntensityPrefix) + std::to_string(value);
}

std::string profile_item_id(std::string_view profile_id) {
    return std::string(kProfilePrefix).append(profile_id);
}

std::string display_item_id(std::string_view display_id) {
    return std::string(kDisplayPrefix).append(display_id);
}

// The first entry with the id decides, even if a later one differs. With only {A, disabled}
// configured, A is unmarked and B is marked.
bool display_checked(std::string_view display_id, const std::vector<config::DisplayConfig>& configs) {
    for (const auto& config : configs)
        if (config.display_id == display_id) return config.enabled;
    return true;
}

std::pair<desktop::SubmenuRef, std::vector<IntensityEntry>> intensity_submenu(std::string_view language,
                                                                             std::uint8_t intensity,
                                                                             desktop::MenuItemRef intensity_up,
                                                                             desktop::MenuItemRef intensity_down) {
    auto menu = std::make_shared<desktop::Submenu>();
    menu->text = tray_label(language, "intensity");
    std::vector<IntensityEntry> entries;
    // An intensity between the steps, such as 35, leaves all of them unmarked.
    for (const std::uint8_t value : kIntensitySteps) {
        auto item = desktop::MenuItem::check(intensity_item_id(value), std::to_string(value) + "%", true,
                                             value == intensity);
        // The menu gets a copy of the handle before the next line moves it into `entries`; in the
        // other order the menu would receive a moved-from handle.
        menu->entries.emplace_back(item);
        entries.push_back({value, std::move(item)});
    }
    menu->entries.emplace_back(desktop::MenuSeparator{});
    menu->entries.emplace_back(std::move(intensity_up));
    menu->entries.emplace_back(std::move(intensity_down));
    return {std::move(menu), std::move(entries)};
}

std::pair<desktop::SubmenuRef, std::vector<IdEntry>> profiles_submenu(std::string_view language,
                                                                     const std::vector<config::Profile>& profiles,
                                                                     std::string_view active_profile_id) {
    auto menu = std::make_shared<desktop::Submenu>();
    menu->text = tray_label(language, "profiles");
    std::vector<IdEntry> entries;
    // The entry keeps the bare profile id while the item carries the prefixed one. An active id
    // that matches no profile leaves every item unmarked, and an empty list gives an empty
    // submenu.
    for (const auto& profile : profiles) {
        auto item = desktop::MenuItem::check(profile_item_id(profile.id), profile.name, true,
                                             profile.id == active_profile_id);
        menu->entries.emplace_back(item);
        entries.push_back({profile.id, std::move(item)});
    }
    return {std::move(menu), std::move(entries)};
}

std::pair<desktop::SubmenuRef, std::vector<IdEntry>> displays_submenu(
    std::string_view language, const std::vector<platform::DisplayInfo>& displays,
    const std::vector<config::DisplayConfig>& display_configs) {
    auto menu = std::make_shared<desktop::Submenu>();
    menu->text = tray_label(language, "displays");
    std::vector<IdEntry> entries;
    for (const auto& display : displays) {
        // Only the presence of a name counts, so an empty one is still used. Without a name, id
        // "2" reads "Display 2" in English.
        std::string text =
            display.name ? *display.name : replace_placeholder(tray_label(language, "display_n"), "{id}", display.id);
        auto item = desktop::MenuItem::check(display_item_id(display.id), std::move(text), true,
                                             display_checked(display.id, display_configs));
        menu->entries.emplace_back(item);
        entries.push_back({display.id, std::move(item)});
    }
    return {std::move(menu), std::move(entries)};
}

// The profiles submenu is taken from the parameter and items.profiles_menu is not read, so a
// caller can assemble a menu around a new submenu before storing it in the record. The intensity
// up and down items arrive inside items.intensity_menu.
desktop::Menu assemble_tray_menu(const TrayItems& items, const desktop::SubmenuRef& profiles_menu) {
    desktop::Menu menu;
    auto& e = menu.entries;
    e.emplace_back(items.status_item);
    e.emplace_back(desktop::MenuSeparator{});
    e.emplace_back(items.toggle_item);
    e.emplace_back(items.intensity_menu);
    e.emplace_back(desktop::MenuSeparator{});
    e.emplace_back(profiles_menu);
    e.emplace_back(items.displays_menu);
    e.emplace_back(desktop::MenuSeparator{});
    e.emplace_back(items.settings_item);
    e.emplace_back(items.check_updates_item);
    e.emplace_back(desktop::MenuSeparator{});
    e.emplace_back(items.export_logs_item);
    e.emplace_back(items.website_item);
    e.emplace_back(desktop::MenuSeparator{});
    e.emplace_back(items.version_item);
    e.emplace_back(items.quit_item);
    return menu;
}

void sync_display_checks(const SharedTrayItems& items, const std::vector<config::DisplayConfig>& display_configs) {
    (void)items.read([&](const TrayItems& record) {
        // entry.id is the bare display id, as in DisplayConfig; the prefixed item id would match
        // no entry and mark every display. The record stays unchanged, since the marks belong to
        // the items behind the handles.
        for (const auto& entry : record.display_entries)
            entry.item->set_checked(display_checked(entry.id, display_configs));
    });
}

}  // namespace dunmora::shell
