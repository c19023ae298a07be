/*
 * Checks how a look at the desktop becomes a focus event, a list of running programs or a map from
 * program names to processes, and how a DesktopMemo repeats that look at less cost. The tests
 * describe windows from top to bottom with window_at and desktop_with, adjust single fields, run
 * one function over the fake desktop and compare the whole result. The fake also counts
 * enumerations, path reads, questions and held processes, so many tests check what was asked as
 * well as what came back. Frames in the results are in scaled units, while the rectangles given to
 * the fake are in pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/desktop_memo.hpp"
#include "platform/foreground.hpp"
#include "support/fake_desktop.hpp"

namespace dunmora::platform {
namespace {

using testing::FakeDesktop;
using testing::FakeTopLevel;
using testing::window_at;

constexpr ProcessId kOwn = 1;
constexpr ProcessId kEditor = 100;
constexpr ProcessId kBrowser = 200;
constexpr ProcessId kPlayer = 300;

DisplayInfo display(std::string id, double x, double y, double w, double h, double scale = 1.0) {
    DisplayInfo d;
    d.id = std::move(id);
    d.frame = DisplayFrame{x, y, w, h};
    d.scale_factor = scale;
    return d;
}

const std::vector<DisplayInfo> kOneDisplay{display("\\\\.\\DISPLAY1", 0, 0, 1920, 1080)};
// The two displays share the edge at x = 1920, which belongs to B.
const std::vector<DisplayInfo> kSideBySide{display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)};

// The windows are given topmost first. A foreground of 0 means that no window has the focus. The
// player has no path here, unlike in base_desktop further down.
FakeDesktop desktop_with(std::vector<FakeTopLevel> windows, NativeWindow foreground) {
    FakeDesktop d;
    d.own = kOwn;
    d.windows = std::move(windows);
    d.foreground = foreground;
    d.paths = {{kOwn, "C:\\Program Files\\dunmora\\dunmora.exe"},
               {kEditor, "C:\\Apps\\Editor.exe"},
               {kBrowser, "C:\\Apps\\browser.EXE"}};
    return d;
}

// Returns a default FocusInfo when the event is of another kind, so the caller carries on and
// reports its own mismatches too. An ASSERT is not possible here, because it can only be used in
// functions returning void.
FocusInfo info_of(const FocusEvent& event) {
    const auto* window = std::get_if<focus::Window>(&event);
    EXPECT_NE(window, nullptr) << "expected a Window event";
    return window ? window->info : FocusInfo{};
}

// ---------------------------------------------------------------------------------------

struct LostCase {
    const char* name;
    FakeTopLevel foreground;
    // When false, the test passes handle 0 as the foreground, and the window above is only a
    // placeholder.
    bool has_foreground = true;
};

TEST(SampleForeground, LostForEveryUnusableForegroundWindow) {
    FakeTopLevel empty_rect = window_at(0x10, kEditor, 0, 0, 0, 500);
    FakeTopLevel no_frame = window_at(0x10, kEditor, 0, 0, 800, 600);
    no_frame.window_rect.reset();
    FakeTopLevel cloaked = window_at(0x10, kEditor, 0, 0, 800, 600);
    cloaked.cloaked = true;
    FakeTopLevel inverted = window_at(0x10, kEditor, 0, 0, 800, 600);
    // The height is a valid 100 but the width is 50 - 100 = -50; one bad dimension is enough to
    // make the window unusable.
    inverted.window_rect = EdgeRect{100, 100, 50, 200};
    FakeTopLevel dwm_empty = window_at(0x10, kEditor, 0, 0, 800, 600);
    dwm_empty.extended_frame = EdgeRect{0, 0, 0, 0};  // answered, but empty: no fallback
    const LostCase cases[] = {
        {"no foreground window", {}, false},
        {"process id 0", window_at(0x10, 0, 0, 0, 800, 600)},
        {"this program's own window", window_at(0x10, kOwn, 0, 0, 800, 600)},
        {"cloaked", cloaked},
        {"no readable frame", no_frame},
        {"zero width", empty_rect},
        {"left above right", inverted},
        {"empty extended frame", dwm_empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop d = desktop_with({c.foreground}, c.has_foreground ? c.foreground.handle : 0);
        EXPECT_EQ(sample_foreground(d, kOneDisplay), FocusEvent{focus::Lost{}});
        // The decision falls on the foreground window alone, before any listing of windows.
        EXPECT_EQ(d.enumerations, 0);
    }
}

// The overview classes have to match in case and length, while the shell classes in the next test
// also match in another case. A near miss is treated as a normal window of its process.
TEST(SampleForeground, OverviewClassesAreComparedExactly) {
    struct Case {
        const char* class_name;
        bool overview;
    } cases[] = {
        {"MultitaskingViewFrame", true},
        {"TaskListThumbnailWnd", true},
        {"multitaskingviewframe", false},
        {"tasklistthumbnailwnd", false},
        {"MultitaskingViewFrame ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.class_name);
        FakeTopLevel w = window_at(0x10, kEditor, 0, 0, 800, 600);
        w.class_name = c.class_name;
        FakeDesktop d = desktop_with({w}, 0x10);
        const FocusEvent event = sample_foreground(d, kOneDisplay);
        if (c.overview) {
            EXPECT_EQ(event, FocusEvent{focus::SystemOverview{}});
        } else {
            ASSERT_TRUE(std::holds_alternative<focus::Window>(event));
            EXPECT_EQ(info_of(event).app, "Editor");  // an ordinary window, not a shell surface
        }
    }
}

TEST(SampleForeground, ShellSurfacesCarryTheirClassAndNothingElse) {
    // The lowercase "shell_traywnd" is recognised too, and app then holds the class as the window
    // reports it, not a normalised spelling.
    for (const char* cls : {"Progman", "WorkerW", "Shell_TrayWnd", "shell_traywnd", "Shell_SecondaryTrayWnd",
                            "DV2ControlHost"}) {
        SCOPED_TRACE(cls);
        // The window covers the whole display, yet fullscreen is expected to be false: a shell
        // surface is not measured against the displays.
        FakeTopLevel shell = window_at(0x10, kEditor, 0, 0, 1920, 1080);
        shell.class_name = cls;
        shell.cloaked = true;  // no cloak test for shell surfaces
        FakeDesktop d = desktop_with({shell, window_at(0x20, kBrowser, 10, 10, 400, 300)}, 0x10);

        // The fields not set here stay at their defaults and are compared as well, so the display
        // id, the window lists and z_order must be empty. no_foreign_below is true in spite of the
        // browser window underneath, because the windows are not enumerated for a shell surface.
        FocusInfo expected;
        expected.app = cls;
        expected.frame = Rect{0, 0, 1920, 1080};
        expected.wid = 0x10;
        expected.pid = kEditor;
        expected.fullscreen = false;
        expected.no_foreign_below = true;
        EXPECT_EQ(sample_foreground(d, kOneDisplay), FocusEvent{focus::Window{expected}});
        EXPECT_EQ(d.enumerations, 0);
    }
}

// An ordinary window without a readable frame gives Lost, but a shell surface still gives a Window
// event, with zeros for its frame.
TEST(SampleForeground, ShellSurfaceWithoutFrameHasAnAllZeroFrame) {
    FakeTopLevel desktop = window_at(0x10, kEditor, 0, 0, 1920, 1080);
    desktop.class_name = "Progman";
    desktop.window_rect.reset();
    FakeDesktop d = desktop_with({desktop}, 0x10);
    EXPECT_EQ(info_of(sample_foreground(d, kOneDisplay)).frame, (Rect{0, 0, 0, 0}));
}

// Left and top edges belong to a display, right and bottom edges do not. A window at x = 1820 with
// a width of 200 has its centre at 1920, which is outside A and inside B; at 1819 the centre is
// 1919 and still in A. With y = 980 the centre is at 1080, just below both displays.
TEST(SampleForeground, DisplayIsTheFirstHoldingTheCentreWithHalfOpenEdges) {
    struct Case {
        const char* name;
        int x, y, w, h;
        const char* display_id;
    } cases[] = {
        {"centre exactly on the shared edge", 1820, 100, 200, 200, "B"},
        {"centre just left of the edge", 1819, 100, 200, 200, "A"},
        {"centre on the bottom edge of both", 100, 980, 200, 200, ""},
        {"centre left of every display", -500, 100, 200, 200, ""},
        {"centre on A's top-left corner", -100, -100, 200, 200, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop d = desktop_with({window_at(0x10, kEditor, c.x, c.y, c.w, c.h)}, 0x10);
        const FocusInfo info = info_of(sample_foreground(d, kSideBySide));
        EXPECT_EQ(info.display_id, c.display_id);
        // A window whose centre lies on no display has nothing to be measured against, so it
        // cannot be full-screen.
        if (std::string(c.display_id).empty()) {
            EXPECT_FALSE(info.fullscreen);
        }
    }
}

// Each edge may fall short of the display by up to 2 units and may lie beyond it by more. At (2,
// 2) with 1916 x 1076 the right edge is 1918 and the bottom edge 1078, exactly 2 short, so it
// passes; a width of 1917 from x = 0 is 3 short and fails. The last row shows that the tool window
// style is tested as a bit and not by equality.
TEST(SampleForeground, FullScreenWithinTwoPixelsAndNeverForToolWindows) {
    struct Case {
        const char* name;
        int x, y, w, h;
        std::uint64_t ex_style;
        bool fullscreen;
    } cases[] = {
        {"1918 x 1078 at (1, 1)", 1, 1, 1918, 1078, 0, true},
        {"exactly the display", 0, 0, 1920, 1080, 0, true},
        {"larger than the display", -8, -8, 1936, 1096, 0, true},
        {"1915 x 1080 at (0, 0)", 0, 0, 1915, 1080, 0, false},
        {"3 px off the top", 0, 3, 1920, 1077, 0, false},
        {"2 px in on every side", 2, 2, 1916, 1076, 0, true},
        {"3 px in on the left", 3, 0, 1917, 1080, 0, false},
        {"3 px short on the right", 0, 0, 1917, 1080, 0, false},
        {"3 px short at the bottom", 0, 0, 1920, 1077, 0, false},
        {"full-screen tool window", 0, 0, 1920, 1080, kToolWindowExStyle, false},
        {"tool window bit among others", 0, 0, 1920, 1080, 0x00040080, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTopLevel w = window_at(0x10, kEditor, c.x, c.y, c.w, c.h);
        w.ex_style = c.ex_style;
        FakeDesktop d = desktop_with({w}, 0x10);
        EXPECT_EQ(info_of(sample_foreground(d, kOneDisplay)).fullscreen, c.fullscreen);
    }
}

// Without displays the other window is still listed; only what depends on a display drops out.
TEST(SampleForeground, EmptyDisplayListGivesNoDisplayNoFullScreenNoFullScreenFrames) {
    FakeDesktop d = desktop_with(
        {window_at(0x10, kEditor, 0, 0, 1920, 1080), window_at(0x20, kBrowser, 0, 0, 1920, 1080)}, 0x10);
    const FocusInfo info = info_of(sample_foreground(d, {}));
    EXPECT_EQ(info.display_id, "");
    EXPECT_FALSE(info.fullscreen);
    EXPECT_TRUE(info.fullscreen_rects.empty());
    EXPECT_EQ(info.other_windows.size(), 1u);
}

TEST(SampleForeground, GathersTheWindowsInStackingOrder) {
    // Foreground topmost, two more windows of its process, then another program.
    FakeDesktop d = desktop_with({window_at(0x10, kEditor, 100, 100, 800, 600), window_at(0x11, kEditor, 120, 120, 400, 300),
                                  window_at(0x12, kEditor, 140, 140, 400, 300), window_at(0x20, kBrowser, 0, 0, 1920, 1080)},
                                 0x10);
    // The foreground window appears in z_order but not in app_windows, which holds the other
    // windows of its process. Its centre (500, 400) selects the display. The browser window covers
    // that display, so its frame is in both other_windows and fullscreen_rects, and because it
    // lies below the foreground, no_foreign_below is false.
    FocusInfo expected;
    expected.app = "Editor";
    expected.display_id = "\\\\.\\DISPLAY1";
    expected.app_windows = {{"Editor", Rect{120, 120, 400, 300}, 0x11, kEditor},
                            {"Editor", Rect{140, 140, 400, 300}, 0x12, kEditor}};
    expected.other_windows = {{"browser", Rect{0, 0, 1920, 1080}, 0x20, kBrowser}};
    expected.fullscreen_rects = {Rect{0, 0, 1920, 1080}};
    expected.z_order = {0x10, 0x11, 0x12, 0x20};
    expected.frame = Rect{100, 100, 800, 600};
    expected.wid = 0x10;
    expected.pid = kEditor;
    expected.fullscreen = false;
    expected.no_foreign_below = false;
    EXPECT_EQ(sample_foreground(d, kOneDisplay), FocusEvent{focus::Window{expected}});
}

TEST(SampleForeground, NoForeignBelowOnlyCountsOtherProgramsUnderTheForegroundWindow) {
    struct Case {
        const char* name;
        std::vector<FakeTopLevel> windows;
        bool no_foreign_below;
    };
    // The browser window does lie under this one, but a hidden window is passed over in the
    // listing. The foreground is then not met there, so nothing counts as being below it and the
    // flag stays true.
    FakeTopLevel hidden_foreground = window_at(0x10, kEditor, 0, 0, 800, 600);
    hidden_foreground.visible = false;  // not a candidate itself
    const Case cases[] = {
        {"others only above", {window_at(0x20, kBrowser, 0, 0, 300, 300), window_at(0x10, kEditor, 0, 0, 800, 600)}, true},
        {"own process below", {window_at(0x10, kEditor, 0, 0, 800, 600), window_at(0x11, kEditor, 0, 0, 300, 300)}, true},
        {"other below", {window_at(0x10, kEditor, 0, 0, 800, 600), window_at(0x20, kBrowser, 0, 0, 300, 300)}, false},
        {"foreground not a candidate",
         {hidden_foreground, window_at(0x20, kBrowser, 0, 0, 300, 300)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop d = desktop_with(c.windows, 0x10);
        const FocusEvent event = sample_foreground(d, kOneDisplay);
        // Picks out the last case, the one whose first window is the hidden foreground.
        if (!c.windows[0].visible && c.windows[0].handle == 0x10) {
            // A foreground window that is not visible still yields Window; it is not in z_order.
            EXPECT_EQ(info_of(event).z_order, (std::vector<WindowId>{0x20}));
        }
        EXPECT_EQ(info_of(event).no_foreign_below, c.no_foreign_below);
    }
}

// Each extra window fails for one reason of its own, and the plain browser window 0x28 at the
// bottom shows that the listing goes on past all of them. The browser's process is otherwise
// acceptable, so its rejected windows are turned down one by one and not by process.
TEST(SampleForeground, ThisProgramToolWindowsHiddenCloakedAndShellWindowsAreNeverListed) {
    FakeTopLevel tool = window_at(0x21, kBrowser, 0, 0, 300, 300);
    tool.ex_style = kToolWindowExStyle;
    FakeTopLevel hidden = window_at(0x22, kBrowser, 0, 0, 300, 300);
    hidden.visible = false;
    FakeTopLevel cloaked = window_at(0x23, kBrowser, 0, 0, 300, 300);
    cloaked.cloaked = true;
    FakeTopLevel taskbar = window_at(0x24, kBrowser, 0, 1040, 1920, 40);
    taskbar.class_name = "Shell_TrayWnd";
    // This one has the size of the display, so letting it through would also add an entry to
    // fullscreen_rects.
    FakeTopLevel desktop_window = window_at(0x25, kBrowser, 0, 0, 1920, 1080);
    desktop_window.class_name = "Progman";
    FakeTopLevel frameless = window_at(0x26, kBrowser, 0, 0, 300, 300);
    frameless.window_rect.reset();
    FakeDesktop d = desktop_with({window_at(0x30, kOwn, 0, 0, 1920, 1080), window_at(0x10, kEditor, 0, 0, 800, 600), tool,
                                  hidden, cloaked, taskbar, desktop_window, frameless, window_at(0x27, 0, 0, 0, 300, 300),
                                  window_at(0x28, kBrowser, 0, 0, 300, 300)},
                                 0x10);
    const FocusInfo info = info_of(sample_foreground(d, kOneDisplay));
    // z_order follows the same filter as the window lists, so the rejected windows leave no trace
    // in it.
    EXPECT_EQ(info.z_order, (std::vector<WindowId>{0x10, 0x28}));
    EXPECT_TRUE(info.app_windows.empty());
    ASSERT_EQ(info.other_windows.size(), 1u);
    EXPECT_EQ(info.other_windows[0].wid, 0x28u);
    EXPECT_TRUE(info.fullscreen_rects.empty());  // this program's full-screen window is not seen
}

TEST(SampleForeground, FullScreenFramesListAppWindowsFirstAndNeverTheForegroundItself) {
    // The foreground 0x10 and the browser window 0x20 have the same frame. It may appear only once
    // in the result, for 0x20; a second copy would mean that the foreground had listed itself.
    // Window 0x21 is only 1000 wide and covers no display.
    FakeDesktop d = desktop_with({window_at(0x20, kBrowser, 0, 0, 1920, 1080), window_at(0x10, kEditor, 0, 0, 1920, 1080),
                                  window_at(0x11, kEditor, 1, 1, 1918, 1078), window_at(0x21, kBrowser, 0, 0, 1000, 1080),
                                  window_at(0x22, kBrowser, 1920, 0, 1920, 1080)},
                                 0x10);
    const FocusInfo info = info_of(sample_foreground(d, kSideBySide));
    EXPECT_TRUE(info.fullscreen);
    // The editor's 0x11 comes first although 0x20 is higher in the stack: windows of the
    // foreground's process go before those of others, and each group keeps its stacking order. The
    // last frame covers display B, so each display counts, not just the one in focus.
    EXPECT_EQ(info.fullscreen_rects,
              (std::vector<Rect>{Rect{1, 1, 1918, 1078}, Rect{0, 0, 1920, 1080}, Rect{1920, 0, 1920, 1080}}));
}

TEST(SampleForeground, FramesPreferExtendedBoundsAndAreDividedByTheNearestMonitorScale) {
    FakeTopLevel fg = window_at(0x10, kEditor, 0, 0, 3000, 1500);
    // The extended bounds win over the 3000 x 1500 rectangle: 300 / 1.5 = 200, 150 / 1.5 = 100,
    // (1500 - 300) / 1.5 = 800 and (900 - 150) / 1.5 = 500.
    fg.extended_frame = EdgeRect{300, 150, 1500, 900};  // without the resize borders
    fg.scale = 1.5;
    FakeTopLevel other = window_at(0x20, kBrowser, -200, 0, 100, 50);  // a monitor at 200 % on the left
    // Each window is divided by its own scale: -200 / 2 = -100, 100 / 2 = 50 and 50 / 2 = 25.
    // Using the foreground's 1.5 would give other numbers.
    other.scale = 2.0;
    FakeDesktop d = desktop_with({fg, other}, 0x10);
    const FocusInfo info = info_of(sample_foreground(d, kOneDisplay));
    EXPECT_EQ(info.frame, (Rect{200, 100, 800, 500}));
    ASSERT_EQ(info.other_windows.size(), 1u);
    EXPECT_EQ(info.other_windows[0].frame, (Rect{-100, 0, 50, 25}));
}

TEST(SampleForeground, WindowIdsAreTheLowThirtyTwoBitsAndHandlesCompareWhole) {
    // Two handles with the same low 32 bits: only the one that is the foreground is it.
    FakeDesktop d = desktop_with({window_at(0x1'0000'0010ull, kBrowser, 0, 0, 300, 300), window_at(0x10, kEditor, 0, 0, 800, 600)},
                                 0x10);
    const FocusInfo info = info_of(sample_foreground(d, kOneDisplay));
    EXPECT_EQ(info.wid, 0x10u);
    // Both ids are cut to 0x10, so an id does not identify a window uniquely. Comparing the cut
    // ids instead of the handles would take the browser window for the foreground and leave it out
    // of other_windows.
    EXPECT_EQ(info.z_order, (std::vector<WindowId>{0x10, 0x10}));
    ASSERT_EQ(info.other_windows.size(), 1u);
    EXPECT_EQ(info.other_windows[0].wid, 0x10u);
    EXPECT_TRUE(info.no_foreign_below);
}

TEST(SampleForeground, EachProcessPathIsReadOncePerPassPlusOnceForTheForeground) {
    FakeDesktop d = desktop_with({window_at(0x10, kEditor, 0, 0, 800, 600), window_at(0x11, kEditor, 0, 0, 300, 300),
                                  window_at(0x20, kBrowser, 0, 0, 300, 300), window_at(0x21, kBrowser, 0, 0, 300, 300),
                                  window_at(0x22, kBrowser, 0, 0, 300, 300), window_at(0x40, 400, 0, 0, 300, 300)},
                                 0x10);
    const FocusInfo info = info_of(sample_foreground(d, kOneDisplay));
    EXPECT_EQ(d.enumerations, 1);
    // The editor's path is read once for the foreground and once more in the pass over the
    // windows, where its second window adds nothing. The browser's three windows share one read.
    EXPECT_EQ(d.path_queries, (std::map<ProcessId, int>{{kEditor, 2}, {kBrowser, 1}, {400, 1}}));
    // Process 400's path is unreadable: its window still counts, with an empty name.
    ASSERT_EQ(info.other_windows.size(), 4u);
    EXPECT_EQ(info.other_windows[3].app, "");
    EXPECT_EQ(info.other_windows[3].pid, 400);
}

// Process 500 has no path in the fake. An unknown name is no reason for Lost; the event still
// carries the process id.
TEST(SampleForeground, ForegroundWithUnreadablePathStillYieldsWindowWithEmptyApp) {
    FakeDesktop d = desktop_with({window_at(0x10, 500, 0, 0, 800, 600)}, 0x10);
    const FocusInfo info = info_of(sample_foreground(d, kOneDisplay));
    EXPECT_EQ(info.app, "");
    EXPECT_EQ(info.pid, 500);
}

// A comparison with NaN is false, so the test has to be written as conditions that must hold.
// Written as "not outside the display", it would accept a NaN edge. The same goes for display_at,
// which finds no display for such a point.
TEST(CoversDisplay, NanAnywhereIsFalse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Rect display{0, 0, 1920, 1080};
    EXPECT_TRUE(covers_display(Rect{0, 0, 1920, 1080}, display));
    EXPECT_FALSE(covers_display(Rect{nan, 0, 1920, 1080}, display));
    EXPECT_FALSE(covers_display(Rect{0, 0, 1920, nan}, display));
    EXPECT_FALSE(covers_display(Rect{0, 0, 1920, 1080}, Rect{0, nan, 1920, 1080}));
    EXPECT_EQ(display_at(kOneDisplay, nan, 10), nullptr);
}

// The name is what follows the last backslash, less a final ".exe" or ".EXE". Mixed case such as
// "Tool.Exe" stays whole, and so does "exe", which has no dot. A ".exe" inside a folder name is
// cut away with the folder. A path ending in a backslash, or a bare ".exe", gives an empty name,
// which callers have to expect.
TEST(ProcessName, StripsOnlyExactLowerOrUpperExeSuffix) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Windows\\notepad.exe", "notepad"},
        {"C:\\Apps\\CODE.EXE", "CODE"},
        {"C:\\Apps\\Tool.Exe", "Tool.Exe"},
        {"C:\\Apps\\tool.exE", "tool.exE"},
        {"C:\\a.exe", "a"},
        {"C:\\dir\\.exe", ""},
        {"C:\\dir\\exe", "exe"},
        {"plain.exe", "plain"},
        {"C:\\dir.exe\\run", "run"},
        {"C:\\Apps\\archive.exe.bak", "archive.exe.bak"},
        {"C:\\Apps\\", ""},
        {"", ""},
        {"C:\\Programme\\Lösung.exe", "Lösung"},
    };
    for (const auto& c : cases) EXPECT_EQ(process_name_from_path(c.path), c.name) << c.path;
}

// ---------------------------------------------------------------------------------------

TEST(RunningApps, NamesOfCandidateWindowsSortedByBytesOnceEach) {
    FakeTopLevel tool = window_at(0x31, 301, 0, 0, 100, 100);
    tool.ex_style = kToolWindowExStyle;
    FakeTopLevel cloaked = window_at(0x32, 302, 0, 0, 100, 100);
    cloaked.cloaked = true;
    FakeTopLevel taskbar = window_at(0x33, 303, 0, 0, 100, 100);
    taskbar.class_name = "Shell_TrayWnd";
    FakeTopLevel desktop_window = window_at(0x34, 304, 0, 0, 100, 100);
    desktop_window.class_name = "WorkerW";
    FakeDesktop d = desktop_with({window_at(0x10, 10, 0, 0, 100, 100), window_at(0x11, 11, 0, 0, 100, 100),
                                  window_at(0x12, 11, 0, 0, 100, 100), window_at(0x20, 20, 0, 0, 100, 100),
                                  window_at(0x21, 21, 0, 0, 100, 100), window_at(0x22, 22, 0, 0, 100, 100),
                                  window_at(0x23, 23, 0, 0, 100, 100), window_at(0x30, kOwn, 0, 0, 100, 100), tool,
                                  cloaked, taskbar, desktop_window},
                                 0);
    // The processes of the rejected windows have readable paths, so their names are missing from
    // the result because of the window filter and not for want of a name.
    d.paths = {{10, "C:\\a\\code.exe"},    {11, "D:\\b\\code.exe"}, {20, "C:\\alpha.exe"}, {21, "C:\\Zeta.exe"},
               {22, "C:\\Setup.Exe"},      {23, "C:\\Code.EXE"},    {kOwn, "C:\\dunmora.exe"}, {301, "C:\\tool.exe"},
               {302, "C:\\cloaked.exe"},   {303, "C:\\explorer.exe"}, {304, "C:\\explorer.exe"}};
    // A process without a readable path is left out.
    d.windows.push_back(window_at(0x40, 40, 0, 0, 100, 100));
    // Byte order puts the capitals before the small letters, so "Zeta" comes before "alpha".
    // "Code" and "code" are different names, while the two processes named "code" in different
    // folders give one entry.
    EXPECT_EQ(collect_running_apps(d), (std::vector<std::string>{"Code", "Setup.Exe", "Zeta", "alpha", "code"}));
    // Each process's path is read once, however many windows it has.
    EXPECT_EQ(d.path_queries[11], 1);
}

TEST(RunningApps, NoQualifyingWindowGivesAnEmptyList) {
    FakeDesktop d = desktop_with({window_at(0x30, kOwn, 0, 0, 100, 100)}, 0);
    EXPECT_TRUE(collect_running_apps(d).empty());
    // A fake desktop straight from its constructor stands for a system that lists no windows.
    FakeDesktop none;
    EXPECT_TRUE(collect_running_apps(none).empty());
}

// The first window found for a name settles the owner, and later ones do not replace it. Process
// 11 wins through its hidden window 0x10, which lies above process 12's window; if hidden windows
// were skipped, the answer would be 12.
TEST(WindowOwners, TheTopmostWindowOfANameDecidesHiddenWindowsIncluded) {
    FakeTopLevel hidden = window_at(0x10, 11, 0, 0, 100, 100);
    hidden.visible = false;
    FakeDesktop d = desktop_with({window_at(0x05, kOwn, 0, 0, 10, 10), hidden, window_at(0x11, 12, 0, 0, 100, 100),
                                  window_at(0x12, 11, 0, 0, 100, 100), window_at(0x13, 0, 0, 0, 10, 10),
                                  window_at(0x14, 99, 0, 0, 10, 10)},
                                 0);
    d.paths = {{kOwn, "C:\\dunmora.exe"}, {11, "C:\\one\\app.exe"}, {12, "C:\\two\\app.exe"}};
    const auto owners = window_owners(d);
    // This program, process id 0 and process 99, whose path is unreadable, add no entries.
    EXPECT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners.at("app"), 11);
    EXPECT_EQ(d.path_queries[11], 1);
}

// ---------------------------------------------------------------------------------------
// The memo of a focus route: full samples that ask only what may have changed.

// An editor window in front of a browser window, with one window of this program and a
// hidden window at the bottom; the browser's frame comes from the window manager's bounds.
FakeDesktop base_desktop() {
    FakeDesktop d;
    d.own = kOwn;
    d.holdable = true;
    d.paths = {{kOwn, "C:\\dunmora\\dunmora.exe"}, {kEditor, "C:\\Apps\\Editor.exe"},
               {kBrowser, "C:\\Apps\\browser.EXE"}, {kPlayer, "C:\\Apps\\player.exe"}};
    FakeTopLevel browser = window_at(0x20, kBrowser, 300, 200, 900, 700);
    browser.extended_frame = EdgeRect{307, 200, 1193, 893};
    FakeTopLevel hidden = window_at(0x40, kPlayer, 0, 0, 100, 100);
    hidden.visible = false;
    d.windows = {window_at(0x10, kEditor, 100, 100, 800, 600), browser, window_at(0x30, kOwn, 0, 0, 400, 300), hidden};
    d.foreground = 0x10;
    return d;
}

// What sample_foreground gives for the same desktop with nothing known beforehand.
FocusEvent fresh_sample(const FakeDesktop& desktop, const std::vector<DisplayInfo>& displays) {
    // Working on a copy leaves the counters of the desktop under test alone, which the enumeration
    // check in the next test relies on.
    FakeDesktop copy = desktop;
    copy.holdable = false;
    return sample_foreground(copy, displays);
}

TEST(DesktopMemo, EverySampleIsTheOneOfAFreshLookAtTheSameDesktop) {
    struct Step {
        const char* change;
        std::function<void(FakeDesktop&, std::vector<DisplayInfo>&)> apply;
    };
    // Each change is applied to the desktop the earlier steps left behind, and the memo has
    // sampled every state in between. The order therefore matters: at() and the index swaps expect
    // the windows that earlier steps put there.
    const Step steps[] = {
        {"nothing yet", [](FakeDesktop&, std::vector<DisplayInfo>&) {}},
        {"nothing changed", [](FakeDesktop&, std::vector<DisplayInfo>&) {}},
        {"a window of another program appears behind the focused one",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             d.windows.insert(d.windows.begin() + 1, window_at(0x50, kPlayer, 50, 50, 400, 300));
         }},
        {"another window of the focused program appears",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             d.windows.insert(d.windows.begin() + 2, window_at(0x60, kEditor, 600, 400, 300, 200));
         }},
        {"a window behind moves",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.at(0x50).window_rect = EdgeRect{70, 50, 470, 350}; }},
        {"a window behind resizes, frame bounds and all",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             // The new bounds keep the same border as before, 7 pixels in on the left, right and
             // bottom, so both rectangles change together as in a real resize.
             d.at(0x20).window_rect = EdgeRect{300, 200, 1000, 800};
             d.at(0x20).extended_frame = EdgeRect{307, 200, 993, 793};
         }},
        {"a window behind becomes a tool window",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.at(0x60).ex_style = kToolWindowExStyle; }},
        {"a window behind is cloaked", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.at(0x50).cloaked = true; }},
        {"the hidden window is shown", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.at(0x40).visible = true; }},
        {"a full-screen window appears behind",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             d.windows.insert(d.windows.begin() + 1, window_at(0x70, kBrowser, 0, 0, 1920, 1080));
         }},
        {"the windows behind are restacked",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) { std::swap(d.windows[1], d.windows[2]); }},
        {"a window behind closes",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) { std::erase_if(d.windows, [](auto& w) { return w.handle == 0x50; }); }},
        {"the focus moves to the browser", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.foreground = 0x20; }},
        {"the displays' scale changes",
         [](FakeDesktop& d, std::vector<DisplayInfo>& displays) {
             // The display shrinks to 1280 x 720 units because the factor rises to 1.5; in pixels
             // it is still 1920 x 1080. The windows keep their rectangles, so the memo has to work
             // out the frames again without seeing one of them move.
             displays = {display("D1", 0, 0, 1280, 720, 1.5)};
             for (auto& w : d.windows) w.scale = 1.5;
         }},
        {"this program's window takes the focus", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.foreground = 0x30; }},
        {"the editor has the focus again", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.foreground = 0x10; }},
        {"every browser window closes",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) { std::erase_if(d.windows, [](auto& w) { return w.pid == kBrowser; }); }},
        {"the browser's process id names another program, with a new window",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             // Process id 200 now belongs to another program. The memo may keep a name only while
             // it holds the process, and it had to let go in the previous step, when the last
             // browser window disappeared.
             d.paths[kBrowser] = "C:\\Apps\\viewer.exe";
             d.windows.push_back(window_at(0x80, kBrowser, 10, 10, 200, 200));
         }},
        {"a window's handle is listed, but the window is gone",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             // The style is cleared together with the rectangle, so the window is not turned away
             // as a tool window first and the failed frame query is reached.
             d.at(0x60).window_rect.reset();
             d.at(0x60).ex_style = 0;
         }},
    };
    FakeDesktop desktop = base_desktop();
    std::vector<DisplayInfo> displays = kOneDisplay;
    DesktopMemo memo(desktop);
    int enumerations = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply(desktop, displays);
        EXPECT_EQ(memo.sample(displays), fresh_sample(desktop, displays));
        if (desktop.foreground != 0x30) ++enumerations;  // this program's window in front: Lost at once
        EXPECT_EQ(desktop.enumerations, enumerations) << "a full sample each time";
    }
    const FocusEvent event = memo.sample(displays);
    // A final sample with nothing changed since the last step. The other windows are 0x40 of the
    // player, shown earlier, and then 0x80, so index 1 has to carry the new name of process 200.
    const auto* last = std::get_if<focus::Window>(&event);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->info.other_windows.size(), 2u);
    EXPECT_EQ(last->info.other_windows[1].app, "viewer");
}

TEST(DesktopMemo, AsksAnUnchangedDesktopOnlyWhatMayHaveChanged) {
    FakeDesktop desktop = base_desktop();
    DesktopMemo memo(desktop);
    const FocusEvent first = memo.sample(kOneDisplay);
    EXPECT_EQ(desktop.asked["displays_changed"], 1);
    // Clearing also removes the entry for displays_changed, so the comparison below would notice
    // if the second sample asked for it again.
    desktop.asked.clear();
    desktop.path_queries.clear();

    EXPECT_EQ(memo.sample(kOneDisplay), first);
    EXPECT_EQ(desktop.enumerations, 2);
    // Four windows listed, three of them visible, two of them candidates (one is this program's).
    EXPECT_EQ(desktop.asked, (std::map<std::string, int>{
                                 {"visible", 4}, {"ex_style", 3}, {"cloaked", 2}, {"rect", 2}}));
    EXPECT_TRUE(desktop.path_queries.empty());

    // A moved window's frame is worked out again: bounds, rectangle and scale.
    desktop.at(0x20).window_rect = EdgeRect{310, 200, 910, 700};
    // Both rectangles change here. The new window rectangle is what tells the memo that its
    // remembered frame for 0x20 no longer applies.
    desktop.at(0x20).extended_frame = EdgeRect{317, 200, 903, 693};
    desktop.asked.clear();
    (void)memo.sample(kOneDisplay);
    // Compared with the unchanged desktop, there is one bounds and one scale query more, both for
    // 0x20. The editor's frame is still reused.
    EXPECT_EQ(desktop.asked, (std::map<std::string, int>{
                                 {"visible", 4}, {"ex_style", 3}, {"cloaked", 2}, {"rect", 2}, {"extended", 1},
                                 {"scale", 1}}));
}

TEST(DesktopMemo, HoldsEachListedProcessOpenAndLetsItGoWhenItsWindowsAreGone) {
    FakeDesktop desktop = base_desktop();
    {
        DesktopMemo memo(desktop);
        (void)memo.sample(kOneDisplay);
        // A process is held once however often it is sampled. The player, whose window is hidden,
        // and this program are not held.
        EXPECT_EQ(*desktop.held, (std::map<ProcessId, int>{{kEditor, 1}, {kBrowser, 1}}));
        EXPECT_EQ(desktop.path_queries, (std::map<ProcessId, int>{{kEditor, 1}, {kBrowser, 1}}));
        (void)memo.sample(kOneDisplay);
        // The counts have not moved since the first sample: while a process is held, its id cannot
        // pass to another program, so its name need not be read again.
        EXPECT_EQ(desktop.path_queries, (std::map<ProcessId, int>{{kEditor, 1}, {kBrowser, 1}}));

        std::erase_if(desktop.windows, [](auto& w) { return w.pid == kBrowser; });
        (void)memo.sample(kOneDisplay);
        // The browser is released by the first sample that finds none of its windows, not only
        // when the memo is destroyed.
        EXPECT_EQ(*desktop.held, (std::map<ProcessId, int>{{kEditor, 1}}));
    }
    // Leaving the block destroys the memo, which has to give back the editor's process as well.
    EXPECT_EQ(desktop.held_count(), 0);
}

TEST(DesktopMemo, AProcessThatCannotBeHeldHasItsNameReadInEverySample) {
    FakeDesktop desktop = base_desktop();
    // Without a hold, a process may end and its id be given to another program between two
    // samples, so a remembered name could be wrong. The memo has to pay for a new read in each
    // sample instead.
    desktop.holdable = false;
    DesktopMemo memo(desktop);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(memo.sample(kOneDisplay), fresh_sample(desktop, kOneDisplay));
    // Each sample reads each process's name once, as sample_foreground does.
    EXPECT_EQ(desktop.path_queries, (std::map<ProcessId, int>{{kEditor, 3}, {kBrowser, 3}}));
}

}  // namespace
}  // namespace dunmora::platform
