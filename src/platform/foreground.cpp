/*
 * Turns the desktop's answers about windows into focus events and lists of program names.
 * sample_foreground first settles the cases that need no window list, then lets a Pass visit the
 * top-level windows and builds the event from what it gathered. candidate_window is the filter
 * shared by that pass and collect_running_apps, while window_owners applies only a process check.
 * The results depend on enumerate_windows going from top to bottom.
 */
#include "platform/foreground.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace dunmora::platform {
namespace {

std::optional<Rect> to_logical(const EdgeRect& r, double scale) {
    if (!(r.left < r.right) || !(r.top < r.bottom)) return std::nullopt;
    // A scale that is zero, negative, NaN or infinite counts as 1, which keeps the divisions below
    // finite.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    // Widened first, because edges such as -2,000,000,000 and 2,000,000,000 differ by more than 32
    // bits can hold.
    const auto width = static_cast<std::int64_t>(r.right) - r.left;
    const auto height = static_cast<std::int64_t>(r.bottom) - r.top;
    return Rect{r.left / scale, r.top / scale, static_cast<double>(width) / scale,
                static_cast<double>(height) / scale};
}

// One sampling pass over the top-level windows.
struct Pass {
    Pass(DesktopQueries& d, NativeWindow fg, ProcessId own, ProcessId fg_pid)
        : desktop(d), foreground(fg), own_pid(own), foreground_pid(fg_pid) {}

    DesktopQueries& desktop;
    NativeWindow foreground = 0;
    ProcessId own_pid = 0;
    ProcessId foreground_pid = 0;
    bool foreground_seen = false;
    bool foreign_below = false;
    std::unordered_map<ProcessId, std::string> names;  // each pid resolved once per pass
    std::vector<WindowEntry> app_windows;
    std::vector<WindowEntry> other_windows;
    std::vector<WindowId> z_order;

    void visit(NativeWindow window) {
        auto candidate = candidate_window(desktop, window, own_pid);
        if (!candidate) return;
        // Recorded before the foreground check, so the foreground window appears in z_order
        // although it is in neither window list.
        z_order.push_back(window_id_of(window));
        if (window == foreground) {
            // Set only if the foreground window itself passes the filter; for a tool window in
            // front it stays false, and so does foreign_below.
            foreground_seen = true;
            return;
        }
        auto found = names.find(candidate->pid);
        if (found == names.end())
            found = names.emplace(candidate->pid, process_name_of_pid(desktop, candidate->pid)).first;
        WindowEntry entry{found->second, candidate->frame, window_id_of(window), candidate->pid};
        if (candidate->pid == foreground_pid) {
            app_windows.push_back(std::move(entry));
        } else {
            // Windows arrive top to bottom, so one met after the foreground window lies below it.
            if (foreground_seen) foreign_below = true;
            other_windows.push_back(std::move(entry));
        }
    }
};

}  // namespace

bool is_overview_class(std::string_view class_name) {
    return class_name == "TaskListThumbnailWnd" || class_name == "MultitaskingViewFrame";
}

// The code here asks logical_frame instead of calling window_frame directly, so an override in an
// implementation takes effect everywhere.
std::optional<Rect> DesktopQueries::logical_frame(NativeWindow window) { return window_frame(*this, window); }

std::optional<Rect> window_frame(DesktopQueries& desktop, NativeWindow window) {
    auto physical = desktop.extended_frame(window);
    // The window rectangle replaces only a failed query; an extended frame that is present but
    // empty yields no frame at all.
    if (!physical) physical = desktop.window_rect(window);
    if (!physical) return std::nullopt;
    if (!(physical->left < physical->right) || !(physical->top < physical->bottom)) return std::nullopt;
    return to_logical(*physical, desktop.scale_near(window));
}

std::optional<Candidate> candidate_window(DesktopQueries& desktop, NativeWindow window, ProcessId excluded_pid) {
    if (!desktop.is_visible(window)) return std::nullopt;
    if (desktop.ex_style(window) & kToolWindowExStyle) return std::nullopt;
    if (is_system_ui_name(desktop.class_name(window))) return std::nullopt;
    const ProcessId pid = desktop.window_pid(window);
    if (pid == 0 || pid == excluded_pid) return std::nullopt;
    if (desktop.is_cloaked(window)) return std::nullopt;
    auto frame = desktop.logical_frame(window);
    if (!frame) return std::nullopt;
    return Candidate{*frame, pid};
}

std::string process_name_from_path(std::string_view image_path) {
    const auto slash = image_path.rfind('\\');
    std::string_view name = slash == std::string_view::npos ? image_path : image_path.substr(slash + 1);
    // "C:\Apps\Editor.exe" gives "Editor"; a mixed-case ending such as ".Exe" stays, and a file
    // named just ".exe" gives an empty name.
    if (name.size() > 3 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
    return std::string(name);
}

std::string process_name_of_pid(DesktopQueries& desktop, ProcessId pid) {
    auto path = desktop.image_path(pid);
    return path ? process_name_from_path(*path) : std::string{};
}

// On a display 1920 wide at x 0, a window at x 1 with width 1917 still covers it across, since
// 1918 >= 1920 - 2. Larger windows pass too.
bool covers_display(const Rect& r, const Rect& d) {
    // Every comparison with a NaN is false, so a NaN anywhere fails the test.
    return r.x <= d.x + 2 && r.y <= d.y + 2 && r.x + r.width >= d.x + d.width - 2 &&
           r.y + r.height >= d.y + d.height - 2;
}

Rect display_rect(const DisplayInfo& display) {
    return Rect{display.frame.x, display.frame.y, display.frame.width, display.frame.height};
}

std::vector<Rect> collect_fullscreen_rects(const std::vector<DisplayInfo>& displays,
                                           const std::vector<WindowEntry>& app_windows,
                                           const std::vector<WindowEntry>& other_windows) {
    std::vector<Rect> out;
    auto add = [&](const std::vector<WindowEntry>& list) {
        for (const auto& entry : list) {
            // One covered display is enough, whichever it is, and a window is listed once even if
            // it covers several.
            const bool covers = std::any_of(displays.begin(), displays.end(), [&](const DisplayInfo& d) {
                return covers_display(entry.frame, display_rect(d));
            });
            if (covers) out.push_back(entry.frame);
        }
    };
    add(app_windows);
    add(other_windows);
    return out;
}

const DisplayInfo* display_at(const std::vector<DisplayInfo>& displays, double cx, double cy) {
    for (const auto& d : displays) {
        const auto& f = d.frame;
        // With displays 1920 wide at x 0 and x 1920, a point at x 1920 belongs to the second
        // alone, so touching displays never both claim it.
        if (f.x <= cx && cx < f.x + f.width && f.y <= cy && cy < f.y + f.height) return &d;
    }
    return nullptr;
}

FocusEvent sample_foreground(DesktopQueries& desktop, const std::vector<DisplayInfo>& displays) {
    const NativeWindow window = desktop.foreground_window();
    if (window == 0) return focus::Lost{};
    const ProcessId pid = desktop.window_pid(window);
    const ProcessId own = desktop.own_pid();
    if (pid == 0 || pid == own) return focus::Lost{};

    std::string class_name = desktop.class_name(window);
    // The class checks come before the cloaking and frame checks, so the task view and shell
    // windows are reported even when those later checks would answer Lost.
    if (is_overview_class(class_name)) return focus::SystemOverview{};
    if (is_system_ui_name(class_name)) {
        FocusInfo shell;
        shell.app = std::move(class_name);
        // A shell window without a frame is still reported, with an all-zero rectangle; its window
        // lists, z_order and display_id stay empty.
        shell.frame = desktop.logical_frame(window).value_or(Rect{});
        shell.wid = window_id_of(window);
        shell.pid = pid;
        shell.fullscreen = false;
        shell.no_foreign_below = true;
        return focus::Window{std::move(shell)};
    }

    if (desktop.is_cloaked(window)) return focus::Lost{};
    const auto frame = desktop.logical_frame(window);
    if (!frame) return focus::Lost{};

    // The centre picks the display: a frame at x 1800 with width 400 has its centre at 2000 and
    // belongs to a display starting at 1920. No display there means not fullscreen and an empty
    // display_id.
    const DisplayInfo* display =
        display_at(displays, frame->x + 0.5 * frame->width, frame->y + 0.5 * frame->height);
    const bool tool_window = (desktop.ex_style(window) & kToolWindowExStyle) != 0;
    const bool fullscreen = display && !tool_window && covers_display(*frame, display_rect(*display));

    Pass pass(desktop, window, own, pid);
    desktop.enumerate_windows([&pass](NativeWindow w) { pass.visit(w); });

    FocusInfo info;
    // Must run before the two lists are moved into info below, since it reads them from the pass.
    info.fullscreen_rects = collect_fullscreen_rects(displays, pass.app_windows, pass.other_windows);
    info.app = process_name_of_pid(desktop, pid);
    info.display_id = display ? display->id : std::string{};
    info.app_windows = std::move(pass.app_windows);
    info.other_windows = std::move(pass.other_windows);
    info.z_order = std::move(pass.z_order);
    info.frame = *frame;
    info.wid = window_id_of(window);
    info.pid = pid;
    info.fullscreen = fullscreen;
    info.no_foreign_below = !pass.foreign_below;
    return focus::Window{std::move(info)};
}

std::vector<std::string> collect_running_apps(DesktopQueries& desktop) {
    const ProcessId own = desktop.own_pid();
    std::unordered_map<ProcessId, std::string> names;
    desktop.enumerate_windows([&](NativeWindow window) {
        auto candidate = candidate_window(desktop, window, own);
        // A process with several windows is resolved once; an unreadable name is stored as empty,
        // so it is not asked for again, and is dropped below.
        if (!candidate || names.contains(candidate->pid)) return;
        names.emplace(candidate->pid, process_name_of_pid(desktop, candidate->pid));
    });
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto& [pid, name] : names)
        if (!name.empty()) out.push_back(std::move(name));
    std::sort(out.begin(), out.end());  // std::string compares bytes as unsigned char
    // unique removes only neighbouring duplicates, so it relies on the sort; two processes of one
    // program leave a single name.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::unordered_map<std::string, ProcessId> window_owners(DesktopQueries& desktop) {
    const ProcessId own = desktop.own_pid();
    std::unordered_map<ProcessId, std::string> names;  // one image-path query per process
    std::unordered_map<std::string, ProcessId> owners;
    // The candidate filter is not used here, so that hidden, cloaked and tool windows also count
    // as owned by their process.
    desktop.enumerate_windows([&](NativeWindow window) {
        const ProcessId pid = desktop.window_pid(window);
        if (pid == 0 || pid == own) return;
        auto found = names.find(pid);
        if (found == names.end()) found = names.emplace(pid, process_name_of_pid(desktop, pid)).first;
        if (found->second.empty()) return;
        // try_emplace leaves an existing entry alone, so the topmost window's process keeps the
        // name when several processes share it.
        owners.try_emplace(found->second, pid);
    });
    return owners;
}

}  // namespace dunmora::platform
