#include "desktop/permissions.hpp"

#include <array>
#include <string>

namespace dunmora::desktop {
namespace {

// Window "main" may run exactly these; the feedback window only what it needs to send its
// one submission and close itself.
constexpr CommandGrant kGrants[] = {
    // app (8)
    {"plugin:app|bundle_type", "main"},
    {"plugin:app|identifier", "main"},
    {"plugin:app|name", "main"},
    {"plugin:app|register_listener", "main"},
    {"plugin:app|remove_listener", "main"},
    {"plugin:app|supports_multiple_windows", "main"},
    {"plugin:app|version", "main"},
    {"plugin:app|framework_version", "main"},
    // autostart (3)
    {"plugin:autostart|disable", "main"},
    {"plugin:autostart|enable", "main"},
    {"plugin:autostart|is_enabled", "main"},
    // dialog (2)
    {"plugin:dialog|open", "main"},
    {"plugin:dialog|save", "main"},
    // event (4)
    {"plugin:event|emit", "main"},
    {"plugin:event|emit_to", "main"},
    {"plugin:event|listen", "main"},
    {"plugin:event|unlisten", "main"},
    // image (5)
    {"plugin:image|from_bytes", "main"},
    {"plugin:image|from_path", "main"},
    {"plugin:image|new", "main"},
    {"plugin:image|rgba", "main"},
    {"plugin:image|size", "main"},
    // log (1)
    {"plugin:log|log", "main"},
    // menu (22)
    {"plugin:menu|append", "main"},
    {"plugin:menu|create_default", "main"},
    {"plugin:menu|get", "main"},
    {"plugin:menu|insert", "main"},
    {"plugin:menu|is_checked", "main"},
    {"plugin:menu|is_enabled", "main"},
    {"plugin:menu|items", "main"},
    {"plugin:menu|new", "main"},
    {"plugin:menu|popup", "main"},
    {"plugin:menu|prepend", "main"},
    {"plugin:menu|remove", "main"},
    {"plugin:menu|remove_at", "main"},
    {"plugin:menu|set_accelerator", "main"},
    {"plugin:menu|set_as_app_menu", "main"},
    {"plugin:menu|set_as_help_menu_for_nsapp", "main"},
    {"plugin:menu|set_as_window_menu", "main"},
    {"plugin:menu|set_as_windows_menu_for_nsapp", "main"},
    {"plugin:menu|set_checked", "main"},
    {"plugin:menu|set_enabled", "main"},
    {"plugin:menu|set_icon", "main"},
    {"plugin:menu|set_text", "main"},
    {"plugin:menu|text", "main"},
    // notification (16)
    {"plugin:notification|batch", "main"},
    {"plugin:notification|cancel", "main"},
    {"plugin:notification|check_permissions", "main"},
    {"plugin:notification|create_channel", "main"},
    {"plugin:notification|delete_channel", "main"},
    {"plugin:notification|get_active", "main"},
    {"plugin:notification|get_pending", "main"},
    {"plugin:notification|is_permission_granted", "main"},
    {"plugin:notification|list_channels", "main"},
    {"plugin:notification|notify", "main"},
    {"plugin:notification|permission_state", "main"},
    {"plugin:notification|register_action_types", "main"},
    {"plugin:notification|register_listener", "main"},
    {"plugin:notification|remove_active", "main"},
    {"plugin:notification|request_permission", "main"},
    {"plugin:notification|show", "main"},
    // tamoanalytics (1)
    {"plugin:tamoanalytics|track_event", "main"},
    // opener (2)
    {"plugin:opener|open_url", "main"},
    {"plugin:opener|reveal_item_in_dir", "main"},
    // path (8)
    {"plugin:path|basename", "main"},
    {"plugin:path|dirname", "main"},
    {"plugin:path|extname", "main"},
    {"plugin:path|is_absolute", "main"},
    {"plugin:path|join", "main"},
    {"plugin:path|normalize", "main"},
    {"plugin:path|resolve", "main"},
    {"plugin:path|resolve_directory", "main"},
    // process (1)
    {"plugin:process|restart", "main"},
    // resources (1)
    {"plugin:resources|close", "main"},
    // store (14)
    {"plugin:store|clear", "main"},
    {"plugin:store|delete", "main"},
    {"plugin:store|entries", "main"},
    {"plugin:store|get", "main"},
    {"plugin:store|get_store", "main"},
    {"plugin:store|has", "main"},
    {"plugin:store|keys", "main"},
    {"plugin:store|length", "main"},
    {"plugin:store|load", "main"},
    {"plugin:store|reload", "main"},
    {"plugin:store|reset", "main"},
    {"plugin:store|save", "main"},
    {"plugin:store|set", "main"},
    {"plugin:store|values", "main"},
    // tray (12)
    {"plugin:tray|get_by_id", "main"},
    {"plugin:tray|new", "main"},
    {"plugin:tray|remove_by_id", "main"},
    {"plugin:tray|set_icon", "main"},
    {"plugin:tray|set_icon_as_template", "main"},
    {"plugin:tray|set_icon_with_as_template", "main"},
    {"plugin:tray|set_menu", "main"},
    {"plugin:tray|set_show_menu_on_left_click", "main"},
    {"plugin:tray|set_temp_dir_path", "main"},
    {"plugin:tray|set_title", "main"},
    {"plugin:tray|set_tooltip", "main"},
    {"plugin:tray|set_visible", "main"},
    // updater (4)
    {"plugin:updater|check", "main"},
    {"plugin:updater|download", "main"},
    {"plugin:updater|download_and_install", "main"},
    {"plugin:updater|install", "main"},
    // webview (4)
    {"plugin:webview|get_all_webviews", "main"},
    {"plugin:webview|internal_toggle_devtools", "main"},
    {"plugin:webview|webview_position", "main"},
    {"plugin:webview|webview_size", "main"},
    // window (31)
    {"plugin:window|activity_name", "main"},
    {"plugin:window|available_monitors", "main"},
    {"plugin:window|current_monitor", "main"},
    {"plugin:window|cursor_position", "main"},
    {"plugin:window|get_all_windows", "main"},
    {"plugin:window|inner_position", "main"},
    {"plugin:window|inner_size", "main"},
    {"plugin:window|internal_toggle_maximize", "main"},
    {"plugin:window|is_always_on_top", "main"},
    {"plugin:window|is_closable", "main"},
    {"plugin:window|is_decorated", "main"},
    {"plugin:window|is_enabled", "main"},
    {"plugin:window|is_focused", "main"},
    {"plugin:window|is_fullscreen", "main"},
    {"plugin:window|is_maximizable", "main"},
    {"plugin:window|is_maximized", "main"},
    {"plugin:window|is_minimizable", "main"},
    {"plugin:window|is_minimized", "main"},
    {"plugin:window|is_resizable", "main"},
    {"plugin:window|is_visible", "main"},
    {"plugin:window|monitor_from_point", "main"},
    {"plugin:window|outer_position", "main"},
    {"plugin:window|outer_size", "main"},
    {"plugin:window|primary_monitor", "main"},
    {"plugin:window|scale_factor", "main"},
    {"plugin:window|scene_identifier", "main"},
    {"plugin:window|theme", "main"},
    {"plugin:window|title", "main"},
    {"plugin:window|set_theme", "main"},
    {"plugin:window|set_title", "main"},
    {"plugin:window|show", "main"},
    // the feedback window
    {"plugin:tamoanalytics|submit_feedback", "feedback-window"},
    {"plugin:window|close", "feedback-window"},
};

constexpr std::string_view kOpenerPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

std::span<const CommandGrant> command_grants() { return kGrants; }

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
    // Greedy matching with one step back to the last star: linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

util::Status check_command(std::string_view key, std::string_view window) {
    if (!window.empty())
        for (const auto& grant : kGrants)
            if (grant.key == key && glob_match(grant.window_pattern, window)) return {};
    return util::fail("Command " + std::string(key) + " not allowed by ACL");
}

util::Status check_own_command(std::string_view command, std::string_view window) {
    if (window == "main") return {};
    return util::fail("Command " + std::string(command) + " not allowed by ACL");
}

std::span<const std::string_view> opener_url_patterns() { return kOpenerPatterns; }

util::Status check_opener_url(std::string_view url) {
    for (const auto pattern : kOpenerPatterns)
        if (glob_match(pattern, url)) return {};
    return util::fail("Not allowed to open url " + std::string(url));
}

}  // namespace dunmora::desktop
