// Focus events turned into overlay commands: sequences of events and what the overlay
// queue and the log receive.
#include <gtest/gtest.h>

#include "core/engine/focus.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using namespace std::chrono_literals;
using platform::FocusInfo;
using platform::Rect;
using Strings = std::vector<std::string>;

// Feeds focus events to the engine and checks when they dim, hide, pause, raise windows or do
// nothing. A test starts the engine with start_with(), builds events with window() or takes Lost
// and SystemOverview, and passes them to focus(). The engine remembers the last geometry, target,
// pause reason and recent windows, so the outcome of an event depends on those before it. sent()
// and new_logs() both return just what is new since their last call. The final test calls the
// geometry helpers alone.
platform::WindowEntry entry(std::string app, platform::WindowId wid, platform::ProcessId pid, Rect frame) {
    return {std::move(app), frame, wid, pid};
}

// Builds the event for a newly focused window. By default it is an 800x600 frame at the origin
// with no other windows, so two calls with the same ids describe the same geometry. `z` lists
// window ids from top to bottom. Fields without a parameter keep their defaults and have to be set
// on the result.
platform::FocusEvent window(std::string app, platform::ProcessId pid, platform::WindowId wid,
                            Rect frame = {0, 0, 800, 600}, std::vector<platform::WindowEntry> app_windows = {},
                            std::vector<platform::WindowEntry> others = {}, std::vector<platform::WindowId> z = {}) {
    FocusInfo info;
    info.app = std::move(app);
    info.pid = pid;
    info.wid = wid;
    info.frame = frame;
    info.app_windows = std::move(app_windows);
    info.other_windows = std::move(others);
    info.z_order = std::move(z);
    return platform::focus::Window{std::move(info)};
}

// Adds a read position in the log to the engine fixture, so a test can check the log after each
// step.
class FocusTest : public EngineTest {
public:
    void focus(const platform::FocusEvent& e) { on_focus_event(ctx(), e); }
    // The log lines written since the last call.
    Strings new_logs() {
        auto all = logs.lines();
        // Skips the lines already returned. This relies on the captured log only growing during a
        // test.
        Strings out(all.begin() + static_cast<std::ptrdiff_t>(seen_logs), all.end());
        seen_logs = all.size();
        return out;
    }
    // Applies the optional edit to a default config before the engine sees it. The closing
    // new_logs() moves the read position past the lines of the start, so a test's first look shows
    // only its own events.
    void start_with(const std::function<void(config::AppConfig&)>& setup = {}) {
        auto c = config::default_config();
        if (setup) setup(c);
        start(std::move(c));
        new_logs();
    }
    std::size_t seen_logs = 0;
};

// What a first focus on window 1 with the default frame sends. Many tests use it as the baseline.
const std::string kDim1 = "Dim(target=1 holes=[0,0,800x600], animate=true)";

// A repeated geometry is dropped before it reaches the queue or the log. The first event counts as
// a change of application and fades; a later window of the same pid does not.
TEST_F(FocusTest, TwoIdenticalEventsGiveOneDimAndOneLogLine) {
    start_with();
    focus(window("editor", 10, 1));
    focus(window("editor", 10, 1));
    EXPECT_EQ(sent(), Strings{kDim1});
    EXPECT_EQ(new_logs(),
              Strings{"INFO dunmora_lib::core::engine: focus: \"editor\" pid=10 wid=1 frame=(0, 0, 800x600) -> target wid=1 "
                      "rects=1 app_changed=true animate=true sticky=false raise=false fs=0 app_windows= visible=0"});
    EXPECT_EQ(ctx().last_target, 1u);
    EXPECT_EQ(ctx().last_app_pid, 10);
    EXPECT_FALSE(ctx().hidden);
    // Another window of the same process: no fade.
    focus(window("editor", 10, 2, {900.5, 0, 300, 200}, {entry("editor", 1, 10, {0, 0, 800, 600})}));
    // The second window starts at x = 900.5, to the right of the old hole that ends at 800. It is
    // therefore not taken for a dialog, and the target moves to 2.
    EXPECT_EQ(sent(), Strings{"Dim(target=2 holes=[900.5,0,300x200], animate=false)"});
    EXPECT_EQ(new_logs(),
              Strings{"INFO dunmora_lib::core::engine: focus: \"editor\" pid=10 wid=2 frame=(900.5, 0, 300x200) -> target "
                      "wid=2 rects=1 app_changed=false animate=false sticky=false raise=false fs=0 app_windows=1 visible=0"});
}

TEST_F(FocusTest, WhileRevealIsHeldOrABreakRunsEventsChangeNothing) {
    start_with();
    focus(window("editor", 10, 1));
    sent();
    // A copy, because the loop has to compare the list after each round with its state before the
    // blocked events.
    const auto recent = ctx().recent_windows;
    for (int variant = 0; variant < 2; ++variant) {
        // Round 0 holds reveal. Round 1 releases it and sets a break ending five minutes ahead
        // instead, so each condition is tested on its own.
        ctx().reveal_held = variant == 0;
        if (variant == 1) ctx().force_break_until = clock->now() + 5min;
        focus(window("other", 20, 5));
        focus(platform::focus::Lost{});
        focus(platform::focus::SystemOverview{});
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(ctx().recent_windows, recent);
        EXPECT_EQ(ctx().last_target, 1u);
        EXPECT_FALSE(ctx().in_overview);
        EXPECT_FALSE(ctx().pause_reason);
    }
}

// Dimming is switched off in the context directly, so the Hide comes from the next event. The two
// events after it add nothing, as the overlay is already hidden.
TEST_F(FocusTest, DisabledSendsOneHideWithoutAnimation) {
    start_with();
    focus(window("editor", 10, 1));
    sent();
    ctx().enabled = false;
    focus(window("editor", 10, 1));
    focus(window("other", 20, 2));
    focus(platform::focus::Lost{});
    EXPECT_EQ(sent(), Strings{"Hide(animate=false)"});
}

// The rule says "Player" and the event "player", so matching ignores case. The pause hides once
// but is logged for each event, and it clears last_target.
TEST_F(FocusTest, ExemptAppPausesEveryTimeLogsAndReturningDimsAgain) {
    start_with([](auto& c) { c.rules = {{"r", "Player", config::RuleType::PauseWhenFrontmost, true}}; });
    focus(window("editor", 10, 1));
    focus(window("player", 20, 2));
    focus(window("player", 20, 2));
    EXPECT_EQ(ctx().pause_reason, PauseReason::ExemptApp);
    EXPECT_EQ(ctx().last_target, std::nullopt);
    // Without the pause in between, this event would be dropped as a repeat. Here it has to dim
    // again, or the overlay would stay hidden.
    focus(window("editor", 10, 1));  // same geometry as before the pause
    EXPECT_EQ(sent(), (Strings{kDim1, "Hide(animate=true)", kDim1}));
    const auto lines = new_logs();
    // One line for the first dim, two for the pauses and one for the return.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "INFO dunmora_lib::core::engine: focus: \"player\" pid=20 wid=2 -> pause (exempt app)");
    EXPECT_EQ(lines[2], lines[1]);
    EXPECT_FALSE(ctx().pause_reason);
}

TEST_F(FocusTest, SystemInterfaceWindowsPauseToo) {
    start_with();
    focus(window("editor", 10, 1));
    // Shell_TrayWnd is the window class of the Windows taskbar. The test adds no rule for it, and
    // the pause hides with a fade, like one caused by a rule.
    focus(window("Shell_TrayWnd", 30, 3));
    EXPECT_EQ(sent(), (Strings{kDim1, "Hide(animate=true)"}));
}

// "PLAYER" matches both rules when case is ignored. The first one, DimExempt, wins, so the window
// is dimmed around as usual and the pause rule never applies.
TEST_F(FocusTest, FirstEnabledRuleDecides) {
    start_with([](auto& c) {
        c.rules = {{"a", "player", config::RuleType::DimExempt, true},
                   {"b", "Player", config::RuleType::PauseWhenFrontmost, true}};
    });
    focus(window("PLAYER", 20, 2));
    EXPECT_EQ(sent(), Strings{"Dim(target=2 holes=[0,0,800x600], animate=true)"});
    EXPECT_FALSE(ctx().pause_reason);
}

// In WholeApp mode a process holds one place in the list, and its newest window takes it. Window 3
// replaces window 1 of pid 100 and moves ahead of window 2; window 4 then goes to the front,
// giving 4, 3, 2.
TEST_F(FocusTest, WholeAppLimitThreeKeepsOneEntryPerProcess) {
    start_with([](auto& c) {
        c.profiles[0].focus_mode = config::FocusMode::WholeApp;
        c.profiles[0].focus_limit = 3;
    });
    focus(window("a", 100, 1));
    focus(window("b", 200, 2));
    focus(window("a", 100, 3));
    focus(window("c", 300, 4));
    EXPECT_EQ(ctx().recent_windows, (std::deque<RecentWindow>{{4, 300}, {3, 100}, {2, 200}}));
    // A changed focus limit empties the list at the next event.
    ctx().config.profiles[0].focus_limit = 2;
    // Merely cutting the list down to two would keep window 4 behind window 5. The expected list
    // holds window 5 alone.
    focus(window("d", 400, 5));
    EXPECT_EQ(ctx().recent_windows, (std::deque<RecentWindow>{{5, 400}}));
}

// A smaller window of the same process inside the current hole is treated as its dialog. It gets a
// hole of its own in front of the old one, while the target and the recent list stay on window 1.
// Its top edge at y = -1 lies outside the hole by 1 and is still accepted.
TEST_F(FocusTest, DialogInsideTheFocusedWindowIsSticky) {
    start_with();
    focus(window("editor", 10, 1, {0, 0, 800, 600}));
    focus(window("editor", 10, 7, {1, -1, 300, 200}, {entry("editor", 1, 10, {0, 0, 800, 600})}));
    EXPECT_EQ(sent(), (Strings{kDim1, "Dim(target=1 holes=[1,-1,300x200 0,0,800x600], animate=false)"}));
    EXPECT_EQ(ctx().recent_windows, (std::deque<RecentWindow>{{1, 10}}));
    EXPECT_EQ(ctx().last_target, 1u);
    EXPECT_NE(new_logs().back().find("sticky=true"), std::string::npos);
    // A window as large as the hole is no dialog.
    focus(window("editor", 10, 8, {0, 0, 800, 600}));
    EXPECT_EQ(sent(), Strings{"Dim(target=8 holes=[0,0,800x600], animate=false)"});
}

// With the last window kept, the first Lost sends that window's Dim again and the second sends
// nothing. A window event makes the next Lost count again, even when the event itself is dropped
// as a repeat.
TEST_F(FocusTest, LostTwiceWithKeepLastWindowDimsOnceUntilAWindowReArmsIt) {
    start_with();
    focus(window("editor", 10, 1));
    focus(platform::focus::Lost{});
    focus(platform::focus::Lost{});
    EXPECT_EQ(sent(), (Strings{kDim1, kDim1}));
    EXPECT_EQ(new_logs().back(), "INFO dunmora_lib::core::engine: focus: lost (strategy KeepLastWindow, last wid Some(1))");
    focus(window("editor", 10, 1));  // same geometry: suppressed, but re-arms
    focus(platform::focus::Lost{});
    EXPECT_EQ(sent(), Strings{kDim1});
}

// With no earlier window there is no geometry to keep, so the fallback is a Dim without holes.
// This path writes no log line.
TEST_F(FocusTest, LostWithoutAnyGeometryDimsEverything) {
    start_with();
    focus(platform::focus::Lost{});
    EXPECT_EQ(sent(), Strings{"Dim(none, animate=true)"});
    EXPECT_TRUE(new_logs().empty());
}

// Both strategies act once for repeated Lost events. Pause hides and sets the reason; DimAll then
// covers everything and clears that reason.
TEST_F(FocusTest, LostWithPauseAndDimAll) {
    start_with([](auto& c) { c.general.no_focus_strategy = config::NoFocusStrategy::Pause; });
    focus(window("editor", 10, 1));
    focus(platform::focus::Lost{});
    focus(platform::focus::Lost{});
    EXPECT_EQ(ctx().pause_reason, PauseReason::NoFocusPaused);
    EXPECT_EQ(sent(), (Strings{kDim1, "Hide(animate=true)"}));
    // Changed in the running engine: the next event already follows the new strategy, without a
    // restart.
    ctx().config.general.no_focus_strategy = config::NoFocusStrategy::DimAll;
    focus(platform::focus::Lost{});
    focus(platform::focus::Lost{});
    EXPECT_EQ(sent(), Strings{"Dim(none, animate=true)"});
    EXPECT_FALSE(ctx().pause_reason);
}

// The Lost event during the overview must be dropped: with the last window kept, it would
// otherwise send kDim1 again and dim over the overview. The last log line still being the
// overview's shows that it was not logged either.
TEST_F(FocusTest, SystemOverviewHidesOnceAndDropsLostUntilTheNextWindow) {
    start_with();
    focus(window("editor", 10, 1));
    focus(platform::focus::SystemOverview{});
    focus(platform::focus::SystemOverview{});
    focus(platform::focus::Lost{});
    EXPECT_EQ(sent(), (Strings{kDim1, "Hide(animate=false)"}));
    EXPECT_EQ(ctx().pause_reason, PauseReason::SystemView);
    EXPECT_EQ(new_logs().back(), "INFO dunmora_lib::core::engine: focus: system overview active, dimming hidden (US-017)");
    focus(window("editor", 10, 1));
    // The same window of the same process as before the overview is dimmed again, this time with a
    // fade.
    EXPECT_EQ(sent(), Strings{kDim1});
}

// With the setting off, the event leaves no trace: no Hide is sent and in_overview stays false, so
// later Lost events would not be dropped.
TEST_F(FocusTest, SystemOverviewIgnoredWhenSwitchedOff) {
    start_with([](auto& c) { c.general.pause_on_system_view = false; });
    focus(window("editor", 10, 1));
    focus(platform::focus::SystemOverview{});
    EXPECT_EQ(sent(), Strings{kDim1});
    EXPECT_FALSE(ctx().in_overview);
}

// Switching to another application whose windows have a foreign window below them raises them all
// first. The order 3, 2, 1 is the z order from the bottom up, so the focused window 1 ends on top.
// The Dim follows the raise, targets the lowest window, 3, and does not fade although the
// application changed.
TEST_F(FocusTest, WholeAppSwitchRaisesTheApplicationAboveAForeignWindowBelow) {
    start_with([](auto& c) { c.profiles[0].focus_mode = config::FocusMode::WholeApp; });
    focus(window("old", 50, 9));
    sent();
    auto e = window("editor", 10, 1, {0, 0, 800, 600},
                    {entry("editor", 2, 10, {0, 0, 100, 100}), entry("editor", 3, 10, {0, 0, 200, 200})}, {}, {1, 2, 3});
    // window() has no parameter for this flag, so it is set on the finished event. It is what asks
    // for the raise in this test.
    std::get<platform::focus::Window>(e).info.no_foreign_below = false;
    focus(e);
    EXPECT_EQ(sent(), (Strings{"RaiseWindows(3,2,1)",
                               "Dim(target=3 holes=[0,0,800x600 0,0,100x100 0,0,200x200], animate=false)"}));
}

// A foreign window lying above a recent one would stay in front of it, so the undimmed windows are
// raised over it. Focus limit 2 keeps windows 1 and 2 in the recent list, and the rule exempts
// window 5 from dimming.
TEST_F(FocusTest, ForeignWindowBetweenRecentWindowsRaisesLowestFirstFocusedLast) {
    start_with([](auto& c) {
        c.profiles[0].focus_limit = 2;
        c.rules = {{"r", "tool", config::RuleType::DimExempt, true}};
    });
    // Each window has its own size, so the holes in the expected text show which window they
    // belong to. The foreign one, 20x20, must not be among them.
    const std::vector<platform::WindowEntry> others = {entry("tool", 5, 50, {0, 0, 10, 10}),
                                                       entry("foreign", 6, 60, {0, 0, 20, 20}),
                                                       entry("b", 2, 20, {0, 0, 30, 30})};
    // Puts window 2 into the recent list before the event under test. Its own Dim is then
    // discarded.
    focus(window("b", 20, 2, {0, 0, 30, 30}, {}, {}, {2}));
    sent();
    // z order top to bottom: 1 (focused), 5 (exempt), 6 (foreign), 2 (recent).
    focus(window("a", 10, 1, {0, 0, 800, 600}, {}, others, {1, 5, 6, 2}));
    // Starting from 1, 5, 6, 2, the raises give 2 1 5 6, then 5 2 1 6, then 2 5 1 6, and finally 1
    // 2 5 6. Window 6 ends below all the undimmed ones.
    const auto commands = sent();
    // The undimmed windows of other processes bottom up, then the recent entries least
    // recent first: the focused window ends on top.
    EXPECT_EQ(commands, (Strings{"RaiseWindows(2)", "RaiseWindows(5)", "RaiseWindows(2)", "RaiseWindows(1)",
                                 "Dim(target=2 holes=[0,0,800x600 0,0,30x30 0,0,10x10], animate=false)"}));
}

// Uses plain TEST, as these helpers work on their arguments and need no engine.
TEST(FocusHelpers, ContainingHoleAndEquality) {
    auto g = geometry(1, {0, 0, 800, 600});
    // The edges fit, as -2 + 802 = 800 and -2 + 602 = 600, but the area of 482804 exceeds the
    // hole's 480000. A window has to be smaller than the hole to count as contained.
    EXPECT_EQ(find_containing_hole(g, {-2, -2, 802, 602}), std::nullopt);  // not smaller... same area + 4
    // An overhang of 2 is accepted here and one of 3 is refused in the next check, which fixes the
    // tolerance between them.
    EXPECT_EQ(find_containing_hole(g, {-2, -2, 100, 100}), (Rect{0, 0, 800, 600}));
    EXPECT_EQ(find_containing_hole(g, {-3, 0, 100, 100}), std::nullopt);
    // Comparisons with NaN are false, so a frame with an unknown width must not pass as contained.
    EXPECT_EQ(find_containing_hole(g, {0, 0, std::nan(""), 100}), std::nullopt);
    EXPECT_EQ(find_containing_hole(std::nullopt, {0, 0, 1, 1}), std::nullopt);
    auto h = g;
    // app_changed describes the switch and not the resulting picture, so two geometries that
    // differ in it alone count as equal.
    h.app_changed = !g.app_changed;
    EXPECT_TRUE(focus_state_eq(g, h));
    // The flipped app_changed is still in place but is ignored, so the difference found here comes
    // from display_targets.
    h.display_targets = {{"D", 1}};
    EXPECT_FALSE(focus_state_eq(g, h));
    auto n = geometry(1, {std::nan(""), 0, 1, 1});
    // NaN is not equal to itself, so a geometry holding one differs even from itself.
    EXPECT_FALSE(focus_state_eq(n, n));
}

}  // namespace
}  // namespace dunmora::testing
