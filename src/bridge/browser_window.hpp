// A window of the program ("main", the feedback window) as an app window of the system's
// browser engine: Edge in app mode with a profile folder of the program's own, or the default
// browser when Edge is not installed. Closing that window ends only the browser process; the
// program goes on, and the next show() opens the page again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/paths.hpp"
#include "util/expected.hpp"

namespace dunmora::bridge {

// What the window needs of the system (Windows: src/desktop/windows/browser_launcher.cpp).
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // The full path of msedge.exe from its "App Paths" registration, when it is installed.
    virtual std::optional<std::filesystem::path> find_edge() = 0;
    // Starts a process with this command line (UTF-8) and keeps its handle, in place of the
    // one kept before.
    virtual util::Status start_process(const std::filesystem::path& program, const std::string& command_line) = 0;
    // The kept process is still running.
    virtual bool process_running() = 0;
    // Brings the kept process's top-level window to the front; false when it has none.
    virtual bool bring_to_front() = 0;
    // Asks the kept process's visible top-level windows to close, as the user's closing them
    // would; false when it is not running or has none.
    virtual bool close_windows() = 0;
    // Opens the address in the user's default browser.
    virtual util::Status open_default_browser(const std::string& url) = 0;
};

// One argument quoted for a Windows command line, the way the C runtime's parser
// (CommandLineToArgvW) reads it back: as it is when it needs no quotes, else in double quotes
// with backslashes doubled before a quote and at the end.
std::string quote_windows_argument(std::string_view argument);

// "\"<edge>\" --app=<url> --user-data-dir=<profile>", each part quoted as needed.
std::string edge_command_line(const std::filesystem::path& edge, std::string_view url,
                              const std::filesystem::path& profile_dir);

// The Edge profile folder: local application data, the identifier, "webview".
util::Expected<std::filesystem::path> webview_profile_dir(const desktop::Paths& paths);

class BrowserAppWindow final : public desktop::AppWindow {
public:
    // `url` is the page's address with the launch secret; it is never logged.
    BrowserAppWindow(std::unique_ptr<BrowserLauncher> launcher, std::string url, std::filesystem::path profile_dir);

    // Focuses the window of the running browser process; otherwise starts Edge in app mode,
    // or, when there is no Edge or it does not start, opens the page in the default browser.
    util::Status show() override;
    // Brings the window of the running browser process to the front; without one, nothing.
    util::Status set_focus() override;
    // Closes the window of the browser process started for it, which then ends as if the user
    // had closed it; the next show() opens a new one. Fails when no process of the program's
    // own shows the page (the default browser, or a window already closed).
    util::Status close();
    // The browser process started for this window is still running and was not closed.
    bool is_open();

private:
    std::mutex mutex_;
    std::unique_ptr<BrowserLauncher> launcher_;
    std::string url_;
    std::filesystem::path profile_dir_;
    // Asked to close: the process may still be winding down, but it is not this window's.
    bool closed_ = false;
};

}  // namespace dunmora::bridge
