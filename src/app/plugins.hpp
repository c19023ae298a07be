// The settings window's plugins that the assembly registers itself (log, analytics, app,
// event, window, opener, notification, dialog, process) and the window duties the back end
// takes over while no page of window "main" is connected. What they need of the system comes
// from the AssemblyPlatform.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/plugin_router.hpp"
#include "infra/analytics/feedback_submit.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::app {

class Assembly;

// The largest IPC message of each window: "main" sends small calls, the feedback window one
// submission with its attachments.
inline constexpr std::size_t kMainWindowMessageBytes = 1024 * 1024;
inline constexpr std::size_t kFeedbackWindowMessageBytes = infra::analytics::kFeedbackMessageLimit;

// The log target of the lines the settings page writes through "plugin:log|log". Records of
// this target are not sent back to the page's console (no echo).
inline constexpr std::string_view kWebLogTarget = "webview";

// The event the pages get when the system's light/dark setting changes; payload "light" or
// "dark".
inline constexpr std::string_view kThemeChangedEvent = "window://theme-changed";

// The program's word to its pages that it is ending: sent when the end is asked for (an
// update's installation sends it before its answer) and before the windows close.
inline constexpr std::string_view kAppExitingEvent = "app://exiting";

// The tray's "Check for Updates": the page runs the check. Sent to a page of window "main"
// that connects later once it listens for this event ("plugin:event|listen").
inline constexpr std::string_view kTrayCheckUpdatesEvent = "tray:check-updates";

// One file filter of a dialog: its name and its extensions without the dot.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// A file dialog: "open" or "save".
struct DialogRequest {
    bool save = false;
    std::string title;
    std::vector<DialogFilter> filters;
    std::string default_path;  // a file name or a full path; may be empty
    bool multiple = false;     // open only; the program's own page never asks for it
    bool directory = false;    // open only
};

// The window that "plugin:window|close" from window `caller` closes: the caller's own, named
// by `label` or left out (null). Only the feedback window closes itself so; window "main"
// is a browser window that its user closes.
util::Expected<std::string> window_close_target(std::string_view caller, const json::Value* label);

// Registers the plugins above with the router; called once by the assembly.
void add_portable_plugins(desktop::PluginRouter& router, Assembly& assembly);

// The event sink between the engine (and the tray) and the bridge: the duties of a missing
// page of window "main" (on the UI thread), then the pages. Installed with window "main", once
// the bridge runs.
void install_event_sink(Assembly& assembly);

// Runs once on the UI thread right after the setup: the open-settings decision at start.
void after_setup(Assembly& assembly);

}  // namespace dunmora::app
