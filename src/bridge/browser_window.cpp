/*
 * Works out the size, position and frame of a browser window and drives the browser that shows it.
 * The free functions are plain calculations on a WindowShape and the observed WindowFacts;
 * BrowserAppWindow leaves the system calls to its launcher. Its methods share closed_, which
 * separates a window already asked to close from one still in use, even while the browser process
 * runs on. Each of them holds the mutex throughout, launcher calls included, so a launcher must
 * not call back into the window from within such a call.
 */
#include "bridge/browser_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "log/log.hpp"
#include "util/utf8.hpp"

namespace dunmora::bridge {
namespace {

constexpr std::string_view kWindowTarget = "dunmora_lib::bridge::window";

// Edge's frame around the inner size at 96 DPI (the sizing borders and the title bar of a
// normal window), for its first size; the program corrects it once the window shows.
constexpr long kFrameAllowanceWidth = 16;
constexpr long kFrameAllowanceHeight = 39;

}  // namespace

// 96 DPI is a scale of one: 800 logical pixels at 144 DPI are 1200 physical ones.
long physical_pixels(double logical, unsigned dpi) { return std::lround(logical * dpi / 96.0); }

std::optional<BrowserChrome> chrome_from_viewport(long client_width, long client_height, long viewport_width,
                                                  long viewport_height) {
    if (client_width <= 0 || client_height <= 0 || viewport_width <= 0 || viewport_height <= 0) return std::nullopt;
    const BrowserChrome chrome{std::max(0L, client_width - viewport_width),
                               std::max(0L, client_height - viewport_height)};
    // With a client height of 800, a viewport of 768 gives a strip of 32; a viewport of 500 would
    // give 300, and 900 > 800 rejects the report.
    if (chrome.width * 3 > client_width || chrome.height * 3 > client_height) return std::nullopt;
    return chrome;
}

std::optional<WindowShape> first_shape_again(const WindowShape& shape, const PixelRect& given,
                                             const WindowFacts& facts) {
    if (facts.maximized || facts.minimized || facts.outer.width != given.width || facts.outer.height != given.height)
        return std::nullopt;
    WindowShape again = shape;
    // A window that was only moved still gets its size again, but centring it would undo the move.
    if (facts.outer.x != given.x || facts.outer.y != given.y) again.centered = false;
    return again;
}

WindowFix window_fix(const WindowShape& shape, const WindowFacts& facts, bool first) {
    WindowFix fix;
    std::uint32_t style = facts.style;
    if (!shape.resizable) style &= ~kStyleSizingBorder;
    if (!shape.maximizable) style &= ~kStyleMaximizeBox;
    if (style != facts.style) fix.style = style;
    // A minimised window's rectangle says nothing about its normal size, so only the style is
    // corrected.
    if (facts.minimized) return fix;
    if (facts.maximized) {
        // No rectangle goes with the restore: the sizes in facts are those of the maximised
        // window.
        fix.restore = !shape.maximizable;
        return fix;
    }
    long want_width = facts.client_width, want_height = facts.client_height;
    const long chrome_width = facts.chrome.width, chrome_height = facts.chrome.height;
    // A window that cannot be resized is held to its exact size on every call, not just the first.
    // For 800x600 at 144 DPI with a strip 48 high, the client area becomes 1200x948.
    if (first || !shape.resizable) {
        want_width = physical_pixels(shape.width, facts.dpi) + chrome_width;
        want_height = physical_pixels(shape.height, facts.dpi) + chrome_height;
    } else {
        // No minimum stays none.
        if (shape.min_width > 0)
            want_width = std::max(want_width, physical_pixels(shape.min_width, facts.dpi) + chrome_width);
        if (shape.min_height > 0)
            want_height = std::max(want_height, physical_pixels(shape.min_height, facts.dpi) + chrome_height);
    }
    PixelRect outer = facts.outer;
    // The frame is measured as outer minus client size and added to the wanted client size. If the
    // window is now 24 wider and 59 higher than its client area, 1200x948 becomes 1224x1007. The
    // position stays as it is unless the window is centred below.
    outer.width = want_width + (facts.outer.width - facts.client_width);
    outer.height = want_height + (facts.outer.height - facts.client_height);
    if (first && shape.centered) {
        const PixelRect& area = facts.work_area;
        // In a work area of 1920x1040 at the origin, 1224x1007 lands at 348,16. The lower bound of
        // 0 keeps the top left corner inside the area when the window is larger than it.
        outer.x = area.x + std::max(0L, (area.width - outer.width) / 2);
        outer.y = area.y + std::max(0L, (area.height - outer.height) / 2);
    }
    if (!(outer == facts.outer)) fix.outer = outer;
    return fix;
}

EdgeGeometry edge_geometry(const WindowShape& shape, const std::optional<PixelRect>& logical_work_area) {
    EdgeGeometry g;
    // Everything here is in logical pixels, so no DPI enters: 800x600 becomes 816x639, centred at
    // 552,200 in a work area of 1920x1040 at the origin.
    g.width = std::lround(shape.width) + kFrameAllowanceWidth;
    g.height = std::lround(shape.height) + kFrameAllowanceHeight;
    if (shape.centered && logical_work_area) {
        const PixelRect& area = *logical_work_area;
        g.position = std::pair{area.x + std::max(0L, (area.width - g.width) / 2),
                               area.y + std::max(0L, (area.height - g.height) / 2)};
    }
    return g;
}

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    // Backslashes are held back until the next character shows what they mean: before a quote they
    // have to be doubled, before anything else they stand for themselves.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Two for each held backslash and one to escape the quote itself: one backslash before
            // a quote becomes three.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes at the end come before the closing quote, so they are doubled too; otherwise the
    // last would escape it and the argument would run on into the next.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string edge_command_line(const std::filesystem::path& edge, std::string_view url,
                              const std::filesystem::path& profile_dir, const EdgeGeometry& geometry) {
    // The program's name is always quoted: the parser takes it up to the next quote, with no
    // backslash rules.
    std::string line =
        fmt::format("\"{}\" {} {} --window-size={},{}", util::path_to_utf8_lossy(edge),
                    quote_windows_argument(fmt::format("--app={}", url)),
                    quote_windows_argument("--user-data-dir=" + util::path_to_utf8_lossy(profile_dir)), geometry.width,
                    geometry.height);
    if (geometry.position) line += fmt::format(" --window-position={},{}", geometry.position->first, geometry.position->second);
    return line;
}

util::Expected<std::filesystem::path> webview_profile_dir(const desktop::Paths& paths) {
    auto local = desktop::app_local_data_dir(paths);
    if (!local) return local.take_error();
    return *local / "webview";
}

BrowserAppWindow::BrowserAppWindow(std::unique_ptr<BrowserLauncher> launcher, std::string url,
                                   std::filesystem::path profile_dir, WindowShape shape)
    : launcher_(std::move(launcher)), url_(std::move(url)), profile_dir_(std::move(profile_dir)), shape_(shape) {
    // The launcher learns the folder before any other call, and from the member, since the
    // parameter has been moved from. It must not be null.
    launcher_->use_profile(profile_dir_);
}

util::Status BrowserAppWindow::show() {
    std::lock_guard lock(mutex_);
    // A running browser whose window is gone (closed, still winding down) gets a new start:
    // a second start with the same profile folder opens a window in that process.
    if (!closed_ && launcher_->process_running() && launcher_->bring_to_front()) return {};
    if (auto edge = launcher_->find_edge()) {
        const auto geometry = edge_geometry(shape_, launcher_->work_area());
        auto started = launcher_->start_process(*edge, edge_command_line(*edge, url_, profile_dir_, geometry), shape_);
        if (started) {
            // Cleared only once Edge has started. The default browser's window is not kept by the
            // launcher, so opening it leaves closed_ as it was.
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
    // Having no window to bring forward is no error here, so the result is dropped.
    if (!closed_ && launcher_->process_running()) launcher_->bring_to_front();
    return {};
}

util::Status BrowserAppWindow::close() {
    std::lock_guard lock(mutex_);
    if (closed_ || !launcher_->process_running()) return util::fail("no browser window of the program's own shows the page");
    if (!launcher_->close_windows()) return util::fail("its browser has no window open");
    // Set only after a window was asked to close; a failed attempt leaves the state unchanged and
    // can be repeated.
    closed_ = true;
    return {};
}

bool BrowserAppWindow::close_and_wait(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    if (closed_) return true;
    // Nothing of this run's: a window of the profile left over from an earlier run (a crash)
    // would stay open on a page whose program has gone.
    if (!launcher_->process_running() && !launcher_->adopt_left_over()) return true;
    // A browser without a window now may still be starting: its window closes once shown.
    // The limit counts from the request: asking the windows to close is part of it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    (void)launcher_->close_windows();
    // Set whether or not a window was found, so a second call returns true at once without waiting
    // again.
    closed_ = true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // With a limit of 500 ms and 120 ms spent on asking, 380 ms remain; if asking took longer than
    // the limit, the wait gets 0 rather than a negative time.
    return launcher_->wait_closed(std::max(left, std::chrono::milliseconds::zero()));
}

bool BrowserAppWindow::is_open() {
    std::lock_guard lock(mutex_);
    return !closed_ && launcher_->window_open();
}

void BrowserAppWindow::page_viewport(long width, long height) {
    std::lock_guard lock(mutex_);
    // A report that arrives after closing, or without a running browser of this window's own, is
    // dropped.
    if (!closed_ && launcher_->process_running()) launcher_->page_viewport(width, height);
}

}  // namespace dunmora::bridge
