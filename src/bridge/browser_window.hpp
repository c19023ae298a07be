// A window of the program ("main", the feedback window) as an app window of the system's
// browser engine: Edge in app mode with a profile folder of the program's own, or the default
// browser when Edge is not installed. Closing that window ends only the browser process; the
// program goes on, and the next show() opens the page again. The program gives the window its
// size, minimum and frame itself (`WindowShape`): Edge takes only a first size and position
// from its command line.
#pragma once

#include <chrono>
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

// The size and frame of a browser window, in logical pixels (physical pixels at 96 DPI).
struct WindowShape {
    double width = 0, height = 0;          // the inner size when the window is first shown
    double min_width = 0, min_height = 0;  // the user cannot make it smaller; 0: no minimum
    bool resizable = true;                 // false: no sizing border, the size stays fixed
    bool maximizable = true;               // false: no maximise button, never maximised
    bool centered = false;                 // centred on the screen when first shown; else the system places it
};

// A rectangle of the screen in physical pixels.
struct PixelRect {
    long x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// A length in logical pixels on a display of this DPI, in physical pixels (rounded).
long physical_pixels(double logical, unsigned dpi);

// The window styles the shape governs (their Win32 values).
inline constexpr std::uint32_t kStyleSizingBorder = 0x00040000;  // WS_THICKFRAME
inline constexpr std::uint32_t kStyleMaximizeBox = 0x00010000;   // WS_MAXIMIZEBOX

// The browser's own strip inside its window's client area, in physical pixels: Edge draws
// its app window's title strip there, above the page. Its size depends on the browser's
// version and the DPI; the program learns it from the page's report of its viewport.
struct BrowserChrome {
    long width = 0, height = 0;
    bool operator==(const BrowserChrome&) const = default;
};

// What the program sees of a browser's top-level window.
struct WindowFacts {
    PixelRect outer;  // the window's rectangle
    long client_width = 0, client_height = 0;
    std::uint32_t style = 0;
    bool maximized = false, minimized = false;
    unsigned dpi = 96;     // of the display the window is on
    PixelRect work_area;   // that display's area without the taskbar
    BrowserChrome chrome;  // as far as known (none until the page has reported its viewport)
};

// The browser's chrome from its page's viewport (physical pixels, as the page reported it)
// and the window's client area now: the difference, never negative. Nothing when the report
// is absurd: a viewport or client area that is not positive, or a strip over a third of the
// client area in either direction. The page's word is taken for this correction alone.
std::optional<BrowserChrome> chrome_from_viewport(long client_width, long client_height, long viewport_width,
                                                  long viewport_height);

// Once the chrome is learnt (in `facts`): while the window still has the size the program
// gave it when it was first shown (`given`: its rectangle after that fix; the user has not
// resized it), the shape to give it its first size again, now with the chrome, through
// window_fix with `first` (centred again only when the user has not moved it either).
// Nothing when the window's size is no longer the program's: it is kept as window_fix keeps
// it later, the chrome going into its minimum.
std::optional<WindowShape> first_shape_again(const WindowShape& shape, const PixelRect& given,
                                             const WindowFacts& facts);

// What to change so that the window has its shape: the style first (it changes the frame),
// then a restore from the maximised state, then the rectangle. Empty when nothing.
struct WindowFix {
    std::optional<std::uint32_t> style;
    bool restore = false;
    std::optional<PixelRect> outer;
    bool empty() const { return !style && !restore && !outer; }
};

// The fix for a window as it is now. `first`: the window has just been shown for the first
// time (it gets its inner size, and is centred when the shape says so); later the inner size
// is only kept at least at the minimum, or at the fixed size of a window that cannot be
// resized. The inner size is the page's: the client area is that and the browser's chrome
// (`facts.chrome`). A minimised window keeps its rectangle; a maximised one too, unless it
// may not be.
WindowFix window_fix(const WindowShape& shape, const WindowFacts& facts, bool first);

// The first size and position Edge is given on its command line, in logical pixels: its
// window's outer size (the inner size and an allowance for the frame, which the program
// corrects once the window shows), and for a centred shape the position that centres it in
// the work area (logical pixels too); otherwise no position.
struct EdgeGeometry {
    long width = 0, height = 0;
    std::optional<std::pair<long, long>> position;
};
EdgeGeometry edge_geometry(const WindowShape& shape, const std::optional<PixelRect>& logical_work_area);

// What the window needs of the system (Windows: src/desktop/windows/browser_launcher.cpp).
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // The full path of msedge.exe from its "App Paths" registration, when it is installed.
    virtual std::optional<std::filesystem::path> find_edge() = 0;
    // The primary display's work area in logical pixels, when known.
    virtual std::optional<PixelRect> work_area() { return std::nullopt; }
    // The profile folder of the browser starts (--user-data-dir). A Chromium-based browser
    // keeps one process per profile folder: a later start with the same folder hands its
    // command line to the process that owns the folder and ends at once, and that process
    // opens the window. The page's window is therefore looked for in the process that owns
    // the folder, else in the one started.
    virtual void use_profile(const std::filesystem::path& /*profile_dir*/) {}
    // Starts a process with this command line (UTF-8) and keeps it, in place of the one kept
    // before; the window it opens for the page (in the process that owns the profile folder)
    // is then kept in this shape. Windows that browser had before the start are left over
    // (an earlier run's, or an earlier window still closing): they are closed once the new
    // one shows.
    virtual util::Status start_process(const std::filesystem::path& program, const std::string& command_line,
                                       const WindowShape& shape) = 0;
    // The kept browser is still running: the process that owns the profile folder, or the
    // one started before it has taken the folder.
    virtual bool process_running() = 0;
    // The page's window shows in the kept browser, or has not shown yet since the start.
    virtual bool window_open() { return process_running(); }
    // Nothing is kept or running: a browser that owns the profile folder all the same (left
    // over from an earlier run of the program, its windows on pages whose program has gone)
    // is kept from now on, so that close_windows() closes its windows; false when there is
    // none or it has no window.
    virtual bool adopt_left_over() { return false; }
    // The page in the kept process's window reported its viewport (physical pixels): the
    // window's chrome is what its client area has beyond it, and its shape takes that in
    // from now on. Nothing without a kept window.
    virtual void page_viewport(long /*width*/, long /*height*/) {}
    // Brings the page's window to the front; false when the kept browser shows none.
    virtual bool bring_to_front() = 0;
    // Asks the kept browser's visible top-level windows to close, as the user's closing them
    // would; false when it is not running or has none.
    virtual bool close_windows() = 0;
    // Waits at most `limit`, after close_windows(), until the kept browser shows no window
    // any more or has ended, asking a window it shows meanwhile (a browser still starting)
    // to close as well; true when it did. No call into a browser that stopped answering
    // waits beyond the limit.
    virtual bool wait_closed(std::chrono::milliseconds limit) = 0;
    // Opens the address in the user's default browser.
    virtual util::Status open_default_browser(const std::string& url) = 0;
};

// One argument quoted for a Windows command line, the way the C runtime's parser
// (CommandLineToArgvW) reads it back: as it is when it needs no quotes, else in double quotes
// with backslashes doubled before a quote and at the end.
std::string quote_windows_argument(std::string_view argument);

// "\"<edge>\" --app=<url> --user-data-dir=<profile> --window-size=W,H[ --window-position=X,Y]",
// each part quoted as needed.
std::string edge_command_line(const std::filesystem::path& edge, std::string_view url,
                              const std::filesystem::path& profile_dir, const EdgeGeometry& geometry);

// The Edge profile folder: local application data, the identifier, "webview".
util::Expected<std::filesystem::path> webview_profile_dir(const desktop::Paths& paths);

class BrowserAppWindow final : public desktop::AppWindow {
public:
    // `url` is the page's address with the launch secret; it is never logged.
    BrowserAppWindow(std::unique_ptr<BrowserLauncher> launcher, std::string url, std::filesystem::path profile_dir,
                     WindowShape shape);

    // Focuses the window of the running browser process; otherwise starts Edge in app mode,
    // or, when there is no Edge or it does not start, opens the page in the default browser.
    util::Status show() override;
    // Brings the window of the running browser process to the front; without one, nothing.
    util::Status set_focus() override;
    // Closes the window of the browser process started for it, which then ends as if the user
    // had closed it; the next show() opens a new one. Fails when no process of the program's
    // own shows the page (the default browser, or a window already closed).
    util::Status close();
    // At the program's end: closes the window as close() does and waits at most `limit` for
    // it to go; true when there was nothing to close or it closed in time. With nothing of
    // its own open, the windows of a browser of its profile left over from an earlier run
    // are closed all the same.
    bool close_and_wait(std::chrono::milliseconds limit);
    // The window shows in the browser started for it (or is still to show), and was not
    // closed.
    bool is_open();
    // A page of this window (a connection that presented its secret) reported its viewport
    // in physical pixels: passed to the browser started for it, whose window then keeps its
    // shape around the page (see BrowserLauncher::page_viewport). Nothing otherwise.
    void page_viewport(long width, long height);

private:
    std::mutex mutex_;
    std::unique_ptr<BrowserLauncher> launcher_;
    std::string url_;
    std::filesystem::path profile_dir_;
    WindowShape shape_;
    // Asked to close: the process may still be winding down, but it is not this window's.
    bool closed_ = false;
};

}  // namespace dunmora::bridge
