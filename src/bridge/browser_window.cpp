#include "bridge/browser_window.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "util/utf8.hpp"

namespace dunmora::bridge {
namespace {

constexpr std::string_view kWindowTarget = "dunmora_lib::bridge::window";

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string edge_command_line(const std::filesystem::path& edge, std::string_view url,
                              const std::filesystem::path& profile_dir) {
    // The program's name is always quoted: the parser takes it up to the next quote, with no
    // backslash rules.
    return fmt::format("\"{}\" {} {}", util::path_to_utf8_lossy(edge), quote_windows_argument(fmt::format("--app={}", url)),
                       quote_windows_argument("--user-data-dir=" + util::path_to_utf8_lossy(profile_dir)));
}

util::Expected<std::filesystem::path> webview_profile_dir(const desktop::Paths& paths) {
    auto local = desktop::app_local_data_dir(paths);
    if (!local) return local.take_error();
    return *local / "webview";
}

BrowserAppWindow::BrowserAppWindow(std::unique_ptr<BrowserLauncher> launcher, std::string url,
                                   std::filesystem::path profile_dir)
    : launcher_(std::move(launcher)), url_(std::move(url)), profile_dir_(std::move(profile_dir)) {}

util::Status BrowserAppWindow::show() {
    std::lock_guard lock(mutex_);
    // A running browser whose window is gone (closed, still winding down) gets a new start:
    // a second start with the same profile folder opens a window in that process.
    if (!closed_ && launcher_->process_running() && launcher_->bring_to_front()) return {};
    if (auto edge = launcher_->find_edge()) {
        auto started = launcher_->start_process(*edge, edge_command_line(*edge, url_, profile_dir_));
        if (started) {
            closed_ = false;
            return {};
        }
        log::warn(kWindowTarget, "settings window: Edge did not start, opening the default browser: " + started.error());
    }
    auto opened = launcher_->open_default_browser(url_);
    if (!opened) return util::fail("settings window: cannot open the browser: " + opened.error());
    return {};
}

util::Status BrowserAppWindow::set_focus() {
    std::lock_guard lock(mutex_);
    if (!closed_ && launcher_->process_running()) launcher_->bring_to_front();
    return {};
}

util::Status BrowserAppWindow::close() {
    std::lock_guard lock(mutex_);
    if (closed_ || !launcher_->process_running()) return util::fail("no browser window of the program's own shows the page");
    if (!launcher_->close_windows()) return util::fail("its browser has no window open");
    closed_ = true;
    return {};
}

bool BrowserAppWindow::is_open() {
    std::lock_guard lock(mutex_);
    return !closed_ && launcher_->process_running();
}

}  // namespace dunmora::bridge
