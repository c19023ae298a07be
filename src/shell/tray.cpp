/*
 * Builds the tray menu, keeps it in step with the engine and turns clicks into engine commands,
 * app events or the website. build_tray makes the items and a shared record of them; refresh_tray
 * and rebuild_tray_menu later change the items through that record or replace them and set a new
 * menu. Clicks come back as item ids, which tray_click_action maps to an action without side
 * effects and on_tray_menu_click carries out. Configuration is requested from the engine before
 * the record's write lock is taken, since the answer can be slow.
 */
#include "shell/tray.hpp"

#include <optional>

#include "desktop/locale_match.hpp"
#include "shell/tray_labels.hpp"

namespace dunmora::shell {
namespace cmd = core::engine::cmd;
using core::engine::EngineSnapshot;

namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// nothing is thrown.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An optional "+" and at least one decimal digit, at most 255.
std::optional<std::uint8_t> parse_step(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the value cannot overflow however long the text is: "300"
        // goes 3, 30, 300 and is refused, while "+75" gives 75 and "007" gives 7.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string pause_key(const std::optional<core::engine::PauseReason>& reason) {
    if (!reason) return "None";
    return std::string("Some(") + core::engine::name_of(*reason) + ")";
}

// The single items of one menu build. The two intensity steps are only passed on to
// intensity_submenu; store_normal_items copies the other eight into the record.
struct NormalItems {
    desktop::MenuItemRef status, toggle, intensity_up, intensity_down, settings, check_updates, export_logs, website,
        version, quit;
};

NormalItems make_normal_items(std::string_view language, std::string status_text, bool enabled,
                              std::string_view version) {
    using desktop::MenuItem;
    auto label = [&](std::string_view key) { return tray_label(language, key); };
    NormalItems n;
    // The status and version lines are made with false as their last argument, and
    // tray_click_action has no case for their ids.
    n.status = MenuItem::normal(std::string(kStatusId), std::move(status_text), false);
    n.toggle = MenuItem::normal(std::string(kToggleId), label(enabled ? "toggle_on" : "toggle_off"), true);
    n.intensity_up = MenuItem::normal(std::string(kIntensityUpId), label("intensity_up"), true);
    n.intensity_down = MenuItem::normal(std::string(kIntensityDownId), label("intensity_down"), true);
    n.settings = MenuItem::normal(std::string(kSettingsId), label("settings"), true);
    n.check_updates = MenuItem::normal(std::string(kCheckUpdatesId), label("check_updates"), true);
    n.export_logs = MenuItem::normal(std::string(kExportLogsId), label("export_logs"), true);
    n.website = MenuItem::normal(std::string(kWebsiteId), label("official_website"), true);
    n.version = MenuItem::normal(std::string(kVersionId), std::string("dunmora v").append(version), false);
    n.quit = MenuItem::normal(std::string(kQuitId), label("quit"), true);
    return n;
}

// The record gets references to the very items the menu shows, which is how a later set_text on
// the record reaches the menu.
void store_normal_items(TrayItems& items, const NormalItems& n) {
    items.status_item = n.status;
    items.toggle_item = n.toggle;
    items.settings_item = n.settings;
    items.check_updates_item = n.check_updates;
    items.export_logs_item = n.export_logs;
    items.website_item = n.website;
    items.version_item = n.version;
    items.quit_item = n.quit;
}

// The order counts: the same displays in another order are a difference and lead to a new submenu.
bool same_display_ids(const std::vector<platform::DisplayInfo>& displays, const std::vector<IdEntry>& entries) {
    if (displays.size() != entries.size()) return false;
    for (std::size_t i = 0; i < displays.size(); ++i)
        if (displays[i].id != entries[i].id) return false;
    return true;
}

// The names are compared with the item texts, so a renamed profile also leads to a new submenu.
// The active profile is left out, because a change of it only moves the check mark.
bool same_profiles(const std::vector<config::Profile>& profiles, const std::vector<IdEntry>& entries) {
    if (profiles.size() != entries.size()) return false;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (profiles[i].id != entries[i].id || profiles[i].name != entries[i].item->text()) return false;
    return true;
}

}  // namespace

TrayClickAction tray_click_action(std::string_view id) {
    if (id == kExportLogsId) return click::Emit{kExportLogsEvent};
    if (id == kCheckUpdatesId) return click::Emit{kCheckUpdatesEvent};
    if (id == kWebsiteId) return click::OpenWebsite{};
    // Everything after the prefix is the profile's id, taken as it stands; whether such a profile
    // exists is not checked here.
    if (starts_with(id, kProfilePrefix))
        return click::Send{cmd::ActivateProfile{std::string(id.substr(kProfilePrefix.size()))}};
    if (starts_with(id, kDisplayPrefix))
        return click::Send{cmd::ToggleDisplay{std::string(id.substr(kDisplayPrefix.size()))}};
    if (starts_with(id, kIntensityPrefix)) {
        if (auto value = parse_step(id.substr(kIntensityPrefix.size()))) return click::Send{cmd::SetIntensity{*value}};
        // This returns before the step ids are tested below, so kIntensityUpId and
        // kIntensityDownId must not begin with kIntensityPrefix. A suffix such as "75" sets
        // intensity 75; "abc" or "300" does nothing.
        return click::Nothing{};
    }
    if (id == kQuitId) return click::Send{cmd::Quit{}};
    if (id == kToggleId) return click::Send{cmd::Toggle{}};
    if (id == kSettingsId) return click::Send{cmd::ShowMainWindow{}};
    if (id == kIntensityUpId) return click::Send{cmd::AdjustIntensity{5}};
    if (id == kIntensityDownId) return click::Send{cmd::AdjustIntensity{-5}};
    return click::Nothing{};
}

void on_tray_menu_click(std::string_view item_id, const core::engine::EngineHandle& engine,
                        const TrayServices& services, SharedTrayItems* items) {
    // The click is reported before it is acted on, also when its id leads to no action. Each
    // service is optional and is skipped when unset.
    if (services.track) services.track(kTrayClickedEvent, json::Value{{"item", std::string(item_id)}});
    const auto action = tray_click_action(item_id);
    if (const auto* emit = std::get_if<click::Emit>(&action)) {
        if (services.app) (void)services.app->emit(emit->event, "null");
    } else if (std::holds_alternative<click::OpenWebsite>(action)) {
        if (services.open_url) (void)services.open_url(services.website_url);
    } else if (const auto* send = std::get_if<click::Send>(&action)) {
        const bool display = std::holds_alternative<cmd::ToggleDisplay>(send->command);
        (void)engine.send_command(send->command);
        // The toggle changes the display's configuration; the change key does not cover
        // it, so the refresher is asked to move the check mark, and woken to do it.
        if (display && items) {
            // The request is made before the poke: a refresher woken first would find no request,
            // see an unchanged key and sleep again. Without a record the command is still sent,
            // but no sync is asked for.
            items->request_display_sync();
            if (const auto& snapshot = engine.snapshot()) snapshot->poke();
        }
    }
}

// The active profile's intensity, or the engine's default when no profile has the active id.
// build_tray uses it because it works from the configuration, not from a snapshot.
std::uint8_t start_intensity(const config::AppConfig& config) {
    for (const auto& profile : config.profiles)
        if (profile.id == config.active_profile_id) return profile.intensity;
    return core::engine::kDefaultIntensity;
}

// Joins what the menu shows of the engine's state into one text, for example
// "true|75|None|a|a:Work,b:Night|1,2" for two profiles and two displays. The refresher acts only
// when this text changes, so a new part of the menu that follows the snapshot has to be added here
// too.
std::string tray_state_key(const EngineSnapshot& snapshot) {
    std::string key = snapshot.enabled ? "true" : "false";
    key += '|';
    key += std::to_string(snapshot.intensity);
    key += '|';
    key += pause_key(snapshot.pause_reason);
    key += '|';
    key += snapshot.active_profile_id;
    key += '|';
    for (std::size_t i = 0; i < snapshot.profiles.size(); ++i) {
        if (i) key += ',';
        key += snapshot.profiles[i].id;
        key += ':';
        key += snapshot.profiles[i].name;
    }
    key += '|';
    for (std::size_t i = 0; i < snapshot.displays.size(); ++i) {
        if (i) key += ',';
        key += snapshot.displays[i].id;
    }
    return key;
}

util::Expected<SharedTrayItemsRef> build_tray(desktop::TrayIcon& icon, const core::engine::EngineHandle& engine,
                                              const config::AppConfig& config,
                                              const std::vector<platform::DisplayInfo>& displays,
                                              std::string_view version, TrayServices services) {
    TrayItems record;
    record.label_language = config.general.language;
    // Refers into the record, so it must not be used once the record has been moved into the
    // shared one below.
    const std::string& language = record.label_language;
    const std::uint8_t intensity = start_intensity(config);

    // The first menu assumes the engine is enabled; a later refresh corrects the status and the
    // toggle if it is not.
    auto normal = make_normal_items(
        language, replace_placeholder(tray_label(language, "status_on"), "{v}", std::to_string(intensity)), true,
        version);
    auto [intensity_menu, intensity_entries] =
        intensity_submenu(language, intensity, normal.intensity_up, normal.intensity_down);
    auto [profiles_menu, profile_entries] = profiles_submenu(language, config.profiles, config.active_profile_id);
    auto [displays_menu, display_entries] = displays_submenu(language, displays, config.displays);

    store_normal_items(record, normal);
    record.intensity_entries = std::move(intensity_entries);
    record.profile_entries = std::move(profile_entries);
    record.display_entries = std::move(display_entries);
    record.intensity_menu = std::move(intensity_menu);
    record.profiles_menu = std::move(profiles_menu);
    record.displays_menu = std::move(displays_menu);

    // Assembled while the record still holds its submenus; the next line moves it away.
    desktop::Menu menu = assemble_tray_menu(record, record.profiles_menu);
    auto shared = new_tray_items(std::move(record));

    // The handler keeps the record it reports display clicks to, not the other way round.
    std::weak_ptr<SharedTrayItems> weak = shared;
    auto on_click = [engine, services = std::move(services), weak](const std::string& id) {
        // Keeps the record alive for the length of the click. Once its owners have let go, the
        // pointer is null and on_tray_menu_click does without it.
        auto items = weak.lock();
        on_tray_menu_click(id, engine, services, items.get());
    };
    // When the icon cannot be added, its error is returned and the new record is dropped.
    DUNMORA_TRY_STATUS(icon.add(std::move(menu), std::move(on_click)));
    return shared;
}

void refresh_tray(SharedTrayItems& items, const EngineSnapshot& snapshot, const core::engine::EngineHandle& engine,
                  desktop::TrayIcon& icon) {
    // The configuration is asked for before the write lock is taken: the engine's answer
    // can take up to two seconds, and code on the UI thread reads the record meanwhile.
    bool displays_changed = false;
    // A record that cannot be read ends the refresh with the menu unchanged.
    if (!items.read([&](const TrayItems& r) { displays_changed = !same_display_ids(snapshot.displays, r.display_entries); }))
        return;
    // Stays empty when the displays are the same or the engine gives no configuration; the
    // displays submenu is then left as it is.
    std::optional<std::vector<config::DisplayConfig>> display_configs;
    if (displays_changed) {
        if (auto config = engine.request_config()) display_configs = std::move(config->displays);
    }

    (void)items.write([&](TrayItems& r) {
        const std::string language = r.label_language;
        r.status_item->set_text(tray_status_text(language, snapshot));
        r.toggle_item->set_text(tray_label(language, snapshot.enabled ? "toggle_on" : "toggle_off"));
        // An intensity that matches no entry leaves them all unchecked.
        for (auto& entry : r.intensity_entries) entry.item->set_checked(entry.value == snapshot.intensity);

        // Compared again under the write lock, because the record may have been replaced since the
        // read above.
        if (display_configs && !same_display_ids(snapshot.displays, r.display_entries)) {
            auto [menu, entries] = displays_submenu(language, snapshot.displays, *display_configs);
            r.displays_menu = std::move(menu);
            r.display_entries = std::move(entries);
            // Uses the profiles submenu still in the record. If the profiles changed as well, the
            // branch below sets the menu once more with both new submenus.
            icon.set_menu(assemble_tray_menu(r, r.profiles_menu));
        }

        if (same_profiles(snapshot.profiles, r.profile_entries)) {
            // With the same list only the check marks move, and no new menu is set.
            for (auto& entry : r.profile_entries) entry.item->set_checked(entry.id == snapshot.active_profile_id);
        } else {
            auto [menu, entries] = profiles_submenu(language, snapshot.profiles, snapshot.active_profile_id);
            // Comes before the moves below, which leave the local submenu empty.
            icon.set_menu(assemble_tray_menu(r, menu));
            r.profiles_menu = std::move(menu);
            r.profile_entries = std::move(entries);
        }
    });
}

util::Status rebuild_tray_menu(SharedTrayItems& items, const core::engine::EngineHandle& engine,
                               desktop::TrayIcon& icon, std::string_view version) {
    // Without a configuration the call ends here, and the tray keeps its old menu and language.
    auto config = engine.request_config();
    if (!config) return config.take_error();
    const std::string language(desktop::match_locale(config->general.language));

    // The texts are copied out under the read lock, since the items they come from are replaced
    // below. Their order is kept, so the next refresh does not take the list for a changed one.
    std::vector<std::pair<std::string, std::string>> display_texts;
    if (!items.read([&](const TrayItems& r) {
            for (const auto& entry : r.display_entries) display_texts.emplace_back(entry.id, entry.item->text());
        }))
        return util::fail(kTrayItemsPoisoned);

    const bool written = items.write([&](TrayItems& r) {
        // The status, toggle and intensity follow the engine's current state; the profiles and the
        // displays' check marks follow the configuration fetched above.
        const EngineSnapshot snapshot = engine.engine_state();
        auto normal = make_normal_items(language, tray_status_text(language, snapshot), snapshot.enabled, version);
        auto [intensity_menu, intensity_entries] =
            intensity_submenu(language, snapshot.intensity, normal.intensity_up, normal.intensity_down);
        auto [profiles_menu, profile_entries] =
            profiles_submenu(language, config->profiles, config->active_profile_id);

        // Display items keep the texts they have until the display list next changes.
        auto displays_menu = std::make_shared<desktop::Submenu>();
        displays_menu->text = tray_label(language, "displays");
        std::vector<IdEntry> display_entries;
        for (auto& [id, text] : display_texts) {
            // The id is used for the item's id and check mark first and moved into the entry only
            // at the end of the loop body.
            auto item = desktop::MenuItem::check(display_item_id(id), std::move(text), true,
                                                 display_checked(id, config->displays));
            displays_menu->entries.emplace_back(item);
            display_entries.push_back({std::move(id), std::move(item)});
        }

        // The new record is filled completely and its menu set before it replaces the old one, so
        // the write lock hides the steps between from readers.
        TrayItems fresh;
        fresh.label_language = language;
        store_normal_items(fresh, normal);
        fresh.intensity_entries = std::move(intensity_entries);
        fresh.profile_entries = std::move(profile_entries);
        fresh.display_entries = std::move(display_entries);
        fresh.intensity_menu = std::move(intensity_menu);
        fresh.profiles_menu = std::move(profiles_menu);
        fresh.displays_menu = std::move(displays_menu);
        icon.set_menu(assemble_tray_menu(fresh, fresh.profiles_menu));
        r = std::move(fresh);
    });
    if (!written) return util::fail(kTrayItemsPoisoned);
    return {};
}

void sync_display_checks_from_engine(const SharedTrayItems& items, const core::engine::EngineHandle& engine) {
    // Without an answer from the engine the check marks stay as they are.
    if (auto config = engine.request_config()) sync_display_checks(items, config->displays);
}

}  // namespace dunmora::shell
