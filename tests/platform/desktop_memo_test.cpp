/*
 * Checks that a DesktopMemo, which carries knowledge from one sample to the next, reports the same
 * events as sample_foreground does when it starts from nothing. Each test builds a fake desktop,
 * puts one memo over it and samples repeatedly, mostly changing the fake in between, so that
 * anything the memo carried over has a chance to be stale. The fake also counts questions, path
 * reads and held processes, and the tests compare these counts to see what the memo saved. The
 * desktop must outlive the memo, which reads it again at each sample.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop_memo.hpp"
#include "platform/foreground.hpp"
#include "support/fake_desktop.hpp"

namespace dunmora::platform::memo_test {
namespace {

using testing::FakeDesktop;
using testing::FakeTopLevel;
using testing::window_at;

constexpr ProcessId kOwn = 1;
constexpr ProcessId kEditor = 100;
constexpr ProcessId kBrowser = 200;
constexpr ProcessId kPlayer = 300;

// The frame is in scaled units, not pixels: a screen of 1920 x 1080 pixels at a factor of 1.5 is
// display(id, 0, 0, 1280, 720, 1.5).
DisplayInfo display(std::string id, double x, double y, double w, double h, double scale = 1.0) {
    DisplayInfo d;
    d.id = std::move(id);
    d.frame = DisplayFrame{x, y, w, h};
    d.scale_factor = scale;
    return d;
}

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

const std::vector<DisplayInfo> kOneDisplay{display("D1", 0, 0, 1920, 1080)};

// What sample_foreground gives for the same desktop with nothing known beforehand.
FocusEvent fresh_sample(const FakeDesktop& desktop, const std::vector<DisplayInfo>& displays) {
    // The reference look runs on a copy, so its enumerations and questions are not added to the
    // counts of the desktop under test.
    FakeDesktop copy = desktop;
    copy.holdable = false;
    return sample_foreground(copy, displays);
}

TEST(DesktopMemo, EverySampleIsTheOneOfAFreshLookAtTheSameDesktop) {
    struct Step {
        const char* change;
        std::function<void(FakeDesktop&, std::vector<DisplayInfo>&)> apply;
    };
    // The steps build on each other. Handles added by one step, such as 0x50 and 0x60, are changed
    // or erased by later ones, so a step cannot be moved or dropped on its own.
    const Step steps[] = {
        {"nothing yet", [](FakeDesktop&, std::vector<DisplayInfo>&) {}},
        {"nothing changed", [](FakeDesktop&, std::vector<DisplayInfo>&) {}},
        {"a window of another program appears behind the focused one",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             // Position 0 is the top of the stack, so inserting at 1 puts the window directly
             // behind the focused editor window.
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
             // 1280 x 720 at 1.5 is the same 1920 x 1080 pixels. Window 0x70 keeps its pixel
             // rectangle but its frame shrinks to 1280 x 720, so a frame remembered by rectangle
             // alone would now be wrong.
             displays = {display("D1", 0, 0, 1280, 720, 1.5)};
             for (auto& w : d.windows) w.scale = 1.5;
         }},
        {"this program's window takes the focus", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.foreground = 0x30; }},
        {"the editor has the focus again", [](FakeDesktop& d, std::vector<DisplayInfo>&) { d.foreground = 0x10; }},
        {"every browser window closes",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) { std::erase_if(d.windows, [](auto& w) { return w.pid == kBrowser; }); }},
        {"the browser's process id names another program, with a new window",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             // The browser's windows were gone in the sample before this step, and that is when
             // the memo has to forget process 200. A name kept for the id would still say
             // "browser" here.
             d.paths[kBrowser] = "C:\\Apps\\viewer.exe";
             d.windows.push_back(window_at(0x80, kBrowser, 10, 10, 200, 200));
         }},
        {"a window's handle is listed, but the window is gone",
         [](FakeDesktop& d, std::vector<DisplayInfo>&) {
             // Clearing the style lets 0x60 pass the tool window test again, so it is the missing
             // rectangle that keeps it out of the lists.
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
    const auto* last = std::get_if<focus::Window>(&event);
    ASSERT_NE(last, nullptr);
    // The steps leave 0x10 in focus, 0x60 without a frame, 0x30 of this program, 0x40 and 0x80.
    // Only the last two count as other windows, which puts the reused process id at index 1.
    ASSERT_EQ(last->info.other_windows.size(), 2u);
    EXPECT_EQ(last->info.other_windows[1].app, "viewer");
}

TEST(DesktopMemo, AsksAnUnchangedDesktopOnlyWhatMayHaveChanged) {
    FakeDesktop desktop = base_desktop();
    DesktopMemo memo(desktop);
    const FocusEvent first = memo.sample(kOneDisplay);
    EXPECT_EQ(desktop.asked["displays_changed"], 1);
    // Only the counts of questions and path reads start again. The enumeration count runs on,
    // hence the 2 below.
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
    desktop.at(0x20).extended_frame = EdgeRect{317, 200, 903, 693};
    desktop.asked.clear();
    (void)memo.sample(kOneDisplay);
    // Only 0x20 costs a bounds and a scale query. The rectangle count stays at 2, so noticing the
    // change takes no additional read.
    EXPECT_EQ(desktop.asked, (std::map<std::string, int>{
                                 {"visible", 4}, {"ex_style", 3}, {"cloaked", 2}, {"rect", 2}, {"extended", 1},
                                 {"scale", 1}}));
}

TEST(DesktopMemo, HoldsEachListedProcessOpenAndLetsItGoWhenItsWindowsAreGone) {
    FakeDesktop desktop = base_desktop();
    {
        DesktopMemo memo(desktop);
        (void)memo.sample(kOneDisplay);
        // The player's only window is hidden and 0x30 belongs to this program, so neither process
        // is held.
        EXPECT_EQ(*desktop.held, (std::map<ProcessId, int>{{kEditor, 1}, {kBrowser, 1}}));
        EXPECT_EQ(desktop.path_queries, (std::map<ProcessId, int>{{kEditor, 1}, {kBrowser, 1}}));
        (void)memo.sample(kOneDisplay);
        EXPECT_EQ(desktop.path_queries, (std::map<ProcessId, int>{{kEditor, 1}, {kBrowser, 1}}));

        std::erase_if(desktop.windows, [](auto& w) { return w.pid == kBrowser; });
        (void)memo.sample(kOneDisplay);
        EXPECT_EQ(*desktop.held, (std::map<ProcessId, int>{{kEditor, 1}}));
    }
    // Destroying the memo at the end of the block has to release the editor, which still had a
    // window.
    EXPECT_EQ(desktop.held_count(), 0);
}

TEST(DesktopMemo, AProcessThatCannotBeHeldHasItsNameReadInEverySample) {
    FakeDesktop desktop = base_desktop();
    desktop.holdable = false;
    DesktopMemo memo(desktop);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(memo.sample(kOneDisplay), fresh_sample(desktop, kOneDisplay));
    // Each sample reads each process's name once, as sample_foreground does.
    EXPECT_EQ(desktop.path_queries, (std::map<ProcessId, int>{{kEditor, 3}, {kBrowser, 3}}));
}

}  // namespace
}  // namespace dunmora::platform::memo_test
