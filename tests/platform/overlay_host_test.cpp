// The overlay host's handling of each command, as call traces of a recording backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/overlay_host.hpp"
#include "platform/recording_backend.hpp"

namespace dunmora::platform {
namespace {

using Trace = std::vector<std::string>;

// Display ids contain backslashes, which the expected log lines show in two ways: the target is
// quoted and escaped, with each backslash doubled, while the list in brackets has the id as it is.
const std::string kA = R"(\\.\DISPLAY1)";
const std::string kB = R"(\\.\DISPLAY2)";

// The frame is given before scaling. The windows get the frame times the scale, position included,
// so B at x = 1920 and 150 % is expected at 2880 with a size of 2880x1620.
DisplayOverlayConfig screen(const std::string& id, double x, double y, double w, double h, double scale = 1.0,
                            Rgb color = {0, 0, 0}, std::optional<std::uint8_t> override_percent = std::nullopt) {
    DisplayOverlayConfig c;
    c.display.id = id;
    c.display.frame = {x, y, w, h};
    c.display.scale_factor = scale;
    c.color = color;
    c.intensity_override = override_percent;
    return c;
}

// Display A at the origin, display B to its right at 150 %.
std::vector<DisplayOverlayConfig> two_screens() {
    return {screen(kA, 0, 0, 1920, 1080), screen(kB, 1920, 0, 1920, 1080, 1.5)};
}

// Builds a Dim with a single hole, the target's frame. The raise list goes from the lowest window
// to the highest, and app_changed keeps its default unless a test sets it on the result.
overlay::Dim dim_on(WindowId target, Rect frame, std::vector<Rect> fullscreen = {}, std::vector<WindowId> raise = {},
                    bool animate = true) {
    FocusGeometry g;
    g.holes = {frame};
    g.fullscreen_rects = std::move(fullscreen);
    g.raise_ids = std::move(raise);
    g.target_wid = target;
    return overlay::Dim{g, animate};
}

// The centre of a frame decides its target display: (500, 400) lies on A, and (2500, 400) lies on
// B, which begins at x = 1920.
const Rect kOnA{100, 100, 800, 600};
const Rect kOnB{2100, 100, 800, 600};

struct Host {
    HostModel model;
    testing::RecordingBackend backend;

    // Returns the calls of this one command, since take hands over what was recorded after the
    // previous take. The model stays, so the order of the commands in a test matters.
    Trace run(const OverlayCommand& command) {
        apply(model, command, backend);
        return backend.take();
    }
};

// ---- ConfigureDisplays ------------------------------------------------------------------

TEST(OverlayConfigure, NewDisplaysGetTwoUnshownWindowsWithTheirPhysicalRectangle) {
    Host host;
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{two_screens()}),
              (Trace{"create #1 rgb(0,0,0) 0,0 1920x1080 fade=180ms", "create #2 rgb(0,0,0) 0,0 1920x1080 fade=180ms",
                     "create #3 rgb(0,0,0) 2880,0 2880x1620 fade=180ms",
                     "create #4 rgb(0,0,0) 2880,0 2880x1620 fade=180ms"}));
    const DisplayOverlay* b = host.model.find(kB);
    ASSERT_NE(b, nullptr);
    // Index 1 is the second window of the pair, so the first Dim brings in #4 on B. The dirty flag
    // sends a display through the full case, with fades, at its next Dim.
    EXPECT_EQ(b->spare_index, 1);
    EXPECT_FALSE(b->visible);
    EXPECT_TRUE(b->dirty);
}

TEST(OverlayConfigure, AnEmptyListDestroysEveryOverlayWindow) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA));
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{}), (Trace{"destroy #1", "destroy #2", "destroy #3", "destroy #4"}));
    EXPECT_TRUE(host.model.displays.empty());
}

TEST(OverlayConfigure, ADisplayNoLongerNamedLosesItsWindowsAndTheOthersStay) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    // B is passed with unchanged values, so its windows get no move and no rebrush. A is dropped
    // merely by being absent from the list.
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{{screen(kB, 1920, 0, 1920, 1080, 1.5)}}),
              (Trace{"destroy #1", "destroy #2"}));
    EXPECT_EQ(host.model.find(kA), nullptr);
    EXPECT_NE(host.model.find(kB), nullptr);
}

TEST(OverlayConfigure, AColourOnlyChangeRebrushesBothWindowsAndTheNextDimCrossfades) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA));
    auto changed = two_screens();
    changed[0].color = {255, 0, 0};
    // Neither window is faded or swapped yet, and only A becomes dirty. At the next Dim both
    // displays take the full case: A because it is dirty, B because the centre of the new frame
    // lies on it. In each pair the spare fades in while the active window fades out.
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{changed}), (Trace{"rebrush #1 rgb(255,0,0)", "rebrush #2 rgb(255,0,0)"}));
    EXPECT_TRUE(host.model.find(kA)->dirty);
    EXPECT_FALSE(host.model.find(kB)->dirty);

    // Same target as before, yet no quick path: A is redone, B only re-stacked. After the
    // first Dim window #1 is A's spare and #2 its active window.
    EXPECT_EQ(host.run(dim_on(100, kOnB)),
              (Trace{"stack #1 below 100", "fade #1 to 102 over 180ms", "fade #2 to 0 over 180ms", "stack #3 below 100",
                     "fade #3 to 102 over 180ms", "fade #4 to 0 over 180ms",
                     R"x(log INFO overlay retarget: anchor=Some(100) dim_all=false app_changed=false animate=true fs=0 raised=0 target=Some("\\\\.\\DISPLAY2") [\\.\DISPLAY1=full \\.\DISPLAY2=full])x"}));
}

TEST(OverlayConfigure, AGeometryChangeMovesBothWindowsAndMarksTheDisplay) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    // A first Dim clears the dirty flags that new displays start with, so the flags checked below
    // can come only from the change.
    host.run(overlay::Dim{std::nullopt, false});
    auto moved = two_screens();
    moved[1].display.scale_factor = 2.0;
    // The windows are moved, not created again: 1920 × 2.0 gives 3840 for both the position and
    // the width. Only the display whose rectangle changed is marked.
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{moved}), (Trace{"move #3 3840,0 3840x2160", "move #4 3840,0 3840x2160"}));
    EXPECT_FALSE(host.model.find(kA)->dirty);
    EXPECT_TRUE(host.model.find(kB)->dirty);
}

TEST(OverlayConfigure, AnOverrideChangeMarksTheDisplayWithoutTouchingItsWindows) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(overlay::Dim{std::nullopt, false});
    auto changed = two_screens();
    changed[0].intensity_override = 80;
    // No window call is made, because an override affects only the alpha of a fade. The dirty flag
    // keeps the next Dim off the quick path, so the new alpha is applied even for an unchanged
    // target.
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{changed}), Trace{});
    EXPECT_TRUE(host.model.find(kA)->dirty);
    EXPECT_EQ(host.model.find(kA)->intensity_override, std::optional<std::uint8_t>(80));
}

TEST(OverlayConfigure, AFailedCreationLogsDestroysTheHalfPairAndIsRetriedNextTime) {
    Host host;
    // This counts attempts, whereas the #N names are given only to windows that were created. The
    // fourth attempt fails without using up #4, which the retry then hands out.
    host.backend.failing_creations = {4};  // B's second window
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{two_screens()}),
              (Trace{"create #1 rgb(0,0,0) 0,0 1920x1080 fade=180ms", "create #2 rgb(0,0,0) 0,0 1920x1080 fade=180ms",
                     "create #3 rgb(0,0,0) 2880,0 2880x1620 fade=180ms", "create failed", "destroy #3",
                     R"(log ERROR overlay: CreateWindowExW failed for display \\.\DISPLAY2 (2880x1620 @ 2880,0))"}));
    // A display is in the model with both windows or not at all. Being absent, B counts as new in
    // the next configuration and is tried again, while A is left alone.
    EXPECT_EQ(host.model.find(kB), nullptr);

    // B is absent from Dim meanwhile.
    EXPECT_EQ(host.run(dim_on(7, kOnB)),
              (Trace{"stack #2 below 7", "fade #2 to 102 over 180ms",
                     R"(log INFO overlay retarget: anchor=Some(7) dim_all=false app_changed=false animate=true fs=0 raised=0 target=None [\\.\DISPLAY1=full])"}));

    EXPECT_EQ(host.run(overlay::ConfigureDisplays{two_screens()}),
              (Trace{"create #4 rgb(0,0,0) 2880,0 2880x1620 fade=180ms", "create #5 rgb(0,0,0) 2880,0 2880x1620 fade=180ms"}));
    EXPECT_NE(host.model.find(kB), nullptr);
}

TEST(OverlayConfigure, AFailedFirstCreationTriesNoSecondWindow) {
    Host host;
    host.backend.failing_creations = {1};
    // The x of -1280.5 rounds away from zero to -1281 in the message. With no first window there
    // is nothing to destroy, so the trace holds just the failure and the log line.
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{{screen(kA, -1280.5, 0, 1280, 720)}}),
              (Trace{"create failed", R"(log ERROR overlay: CreateWindowExW failed for display \\.\DISPLAY1 (1280x720 @ -1281,0))"}));
    EXPECT_TRUE(host.model.displays.empty());
}

// ---- Dim --------------------------------------------------------------------------------

TEST(OverlayDim, BeforeAnyDisplayOnlyTheTargetIsStoredAndTheLineHasNothingInItsBrackets) {
    Host host;
    auto dim = dim_on(100, kOnA, {{0, 0, 1920, 1080}}, {5, 6});
    dim.geometry->app_changed = true;
    // Raised windows are placed even with no overlay to put them over. Each goes directly below
    // the anchor, so 6, placed last, ends above 5.
    EXPECT_EQ(host.run(dim),
              (Trace{"place 5 below 100", "place 6 below 100",
                     "log INFO overlay retarget: anchor=Some(100) dim_all=false app_changed=true animate=true fs=1 "
                     "raised=2 target=None []"}));
    EXPECT_TRUE(host.model.has_target);
    EXPECT_EQ(host.model.target_wid, 100u);
    EXPECT_EQ(host.model.raise_ids, (std::vector<WindowId>{5, 6}));
    EXPECT_EQ(host.model.fullscreen_rects.size(), 1u);
}

TEST(OverlayDim, TheFirstDimShowsTheSpareWindowBeneathTheAnchorAndSwaps) {
    Host host;
    host.run(overlay::ConfigureDisplays{{screen(kA, 0, 0, 1920, 1080)}});
    // Window #1 gets no fade to 0, because the display was not visible and there is nothing to
    // fade out. Fading out the old window belongs to a change on a visible display.
    EXPECT_EQ(host.run(dim_on(100, kOnA)),
              (Trace{"stack #2 below 100", "fade #2 to 102 over 180ms",
                     R"x(log INFO overlay retarget: anchor=Some(100) dim_all=false app_changed=false animate=true fs=0 raised=0 target=Some("\\\\.\\DISPLAY1") [\\.\DISPLAY1=full])x"}));
    const DisplayOverlay* a = host.model.find(kA);
    EXPECT_EQ(a->spare_index, 0);  // the first window is the spare now
    EXPECT_TRUE(a->visible);
    EXPECT_FALSE(a->dirty);
}

TEST(OverlayDim, TheSameTargetWithAMovedFrameTakesTheQuickPathAndOnlyRestacks) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA, {}, {9}));
    // The new frame has no effect on the overlays, which are only stacked again: no fade, no swap
    // and no log line. Window 9 must be placed again, since the overlays have just gone in
    // directly below 100 and so above it.
    EXPECT_EQ(host.run(dim_on(100, {300, 200, 640, 480}, {}, {9})),
              (Trace{"stack #2 below 100", "stack #4 below 100", "place 9 below 100"}));
}

TEST(OverlayDim, TheQuickPathIgnoresACentreOnAnotherDisplayButNotANewTargetId) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA));
    EXPECT_EQ(host.run(dim_on(100, kOnB)), (Trace{"stack #2 below 100", "stack #4 below 100"}));

    // A new target id ends the quick path. B holds the centre and crossfades from #4 to #3. A is
    // visible and clean, so it is silent: its active window #2 is stacked below the new anchor
    // without a fade.
    EXPECT_EQ(host.run(dim_on(200, kOnB)),
              (Trace{"stack #2 below 200", "stack #3 below 200", "fade #3 to 102 over 180ms", "fade #4 to 0 over 180ms",
                     R"x(log INFO overlay retarget: anchor=Some(200) dim_all=false app_changed=false animate=true fs=0 raised=0 target=Some("\\\\.\\DISPLAY2") [\\.\DISPLAY1=silent \\.\DISPLAY2=full])x"}));
}

TEST(OverlayDim, AChangedRaiseListOrFullscreenListLeavesTheQuickPath) {
    Host host;
    host.run(overlay::ConfigureDisplays{{screen(kA, 0, 0, 1920, 1080)}});
    host.run(dim_on(100, kOnA, {}, {1, 2}));
    // The same ids in another order count as a change. The six entries are one stacking, a fade
    // in, a fade out, two placings and the log line; the quick path would give three, without the
    // fades and the log.
    EXPECT_EQ(host.run(dim_on(100, kOnA, {}, {2, 1})).size(), 6u);  // the full case, two raises, the log line
    const double nan = std::numeric_limits<double>::quiet_NaN();
    host.run(dim_on(100, kOnA, {{nan, 0, 10, 10}}, {2, 1}));
    // A NaN never equals itself: the same list again is still a change.
    EXPECT_NE(host.run(dim_on(100, kOnA, {{nan, 0, 10, 10}}, {2, 1})).size(), 3u);
}

TEST(OverlayDim, AFullscreenWindowOnBHidesBAndTheNextDimFadesBInAgain) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA));
    const Rect fullscreen_b{1920, 0, 1920, 1080};
    // A display covered by a fullscreen window has both its windows faded to 0 and is not stacked.
    // A still crossfades as the target display, because the changed fullscreen list rules out the
    // quick path.
    EXPECT_EQ(host.run(dim_on(100, kOnA, {fullscreen_b})),
              (Trace{"stack #1 below 100", "fade #1 to 102 over 180ms", "fade #2 to 0 over 180ms", "fade #3 to 0 over 180ms",
                     "fade #4 to 0 over 180ms",
                     R"x(log INFO overlay retarget: anchor=Some(100) dim_all=false app_changed=false animate=true fs=1 raised=0 target=Some("\\\\.\\DISPLAY1") [\\.\DISPLAY1=full \\.\DISPLAY2=fullscreen])x"}));
    // This flag keeps later Dims from fading B out again, which is why the log line below is at
    // index 3, right after the three calls for A. It also sends B through the full case once the
    // fullscreen window is gone.
    EXPECT_FALSE(host.model.find(kB)->visible);

    // Still fullscreen: B is left alone, nothing faded there again.
    EXPECT_EQ(host.run(dim_on(300, kOnA, {fullscreen_b}))[3],
              R"x(log INFO overlay retarget: anchor=Some(300) dim_all=false app_changed=false animate=true fs=1 raised=0 target=Some("\\\\.\\DISPLAY1") [\\.\DISPLAY1=full \\.\DISPLAY2=fullscreen])x");

    // The fullscreen window went: B comes back through the full case.
    EXPECT_EQ(host.run(dim_on(300, kOnA)),
              (Trace{"stack #1 below 300", "fade #1 to 102 over 180ms", "fade #2 to 0 over 180ms", "stack #3 below 300",
                     "fade #3 to 102 over 180ms",
                     R"x(log INFO overlay retarget: anchor=Some(300) dim_all=false app_changed=false animate=true fs=0 raised=0 target=Some("\\\\.\\DISPLAY1") [\\.\DISPLAY1=full \\.\DISPLAY2=full])x"}));
}

// The overlays a retarget stacked are all the host keeps of it, for the exempt windows it lifts
// over them: without exempt windows, retargets one after another (full ones and quick ones)
// leave the list at the size the first one gave it, holding the latest retarget's overlays.
TEST(OverlayDim, TenThousandRetargetsWithoutExemptWindowsKeepTheStackedListAtItsFirstSize) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA));
    const std::size_t first = host.model.stacked.size();
    // One active window for each of the two displays; the spares are not listed.
    ASSERT_EQ(first, 2u);
    std::size_t largest = 0;
    for (int i = 0; i < 10000; ++i) {
        // Two to each target in turn: a retarget, then the quick path.
        const int turn = (i / 2) % 3;
        // With i / 2 the targets run 100, 100, 101, 101, 102, 102 and then start over. The first
        // of a new pair swaps windows on the target display, the second finds its target unchanged
        // and only stacks.
        host.run(dim_on(static_cast<WindowId>(100 + turn), turn == 1 ? kOnB : kOnA, {}, {}, false));
        largest = std::max(largest, host.model.stacked.size());
    }
    EXPECT_EQ(largest, first);
    const DisplayOverlay* a = host.model.find(kA);
    const DisplayOverlay* b = host.model.find(kB);
    EXPECT_EQ(host.model.stacked, (std::vector<OverlayWindow>{a->active(), b->active()}));
    // Exempt windows go over the overlays of their own retarget; a display that goes takes
    // its overlays out of the list.
    host.run(dim_on(300, kOnA, {}, {7}));
    EXPECT_EQ(host.model.stacked.size(), first);
    host.run(overlay::ConfigureDisplays{{screen(kA, 0, 0, 1920, 1080)}});
    // The destroyed windows of B have to leave the list, or a later lift of exempt windows would
    // work from windows that no longer exist.
    EXPECT_EQ(host.model.stacked, (std::vector<OverlayWindow>{a->active()}));
}

TEST(OverlayDim, DimmingEverythingStacksAtTheTopWithoutATargetDisplay) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    // Without a geometry there is no anchor, so the overlays go to the top. With animation off the
    // fades are "at once", but the spares still come in first, as in any full case.
    EXPECT_EQ(host.run(overlay::Dim{std::nullopt, false}),
              (Trace{"stack #2 top", "fade #2 to 102 at once", "stack #4 top", "fade #4 to 102 at once",
                     R"(log INFO overlay retarget: anchor=None dim_all=true app_changed=false animate=false fs=0 raised=0 target=None [\\.\DISPLAY1=full \\.\DISPLAY2=full])"}));
    // Visible and settled: the same again is the quick path to the top.
    EXPECT_EQ(host.run(overlay::Dim{std::nullopt, true}), (Trace{"stack #2 top", "stack #4 top"}));
    // A target of 0 is stacked at the top too, but is a different target from none.
    EXPECT_EQ(host.run(dim_on(0, kOnA))[0], "stack #1 top");
}

TEST(OverlayDim, IntensityAndOverrideGiveTheirAlphas) {
    Host host;
    auto screens = two_screens();
    screens[1].intensity_override = 80;
    host.run(overlay::ConfigureDisplays{screens});
    host.run(overlay::SetIntensity{55});
    // 55 % of 255 is 140.25 and gives 140. B uses its override of 80 %, which is 204, and ignores
    // the general intensity.
    EXPECT_EQ(host.run(overlay::Dim{std::nullopt, true}),
              (Trace{"stack #2 top", "fade #2 to 140 over 180ms", "stack #4 top", "fade #4 to 204 over 180ms",
                     R"(log INFO overlay retarget: anchor=None dim_all=true app_changed=false animate=true fs=0 raised=0 target=None [\\.\DISPLAY1=full \\.\DISPLAY2=full])"}));
    // SetIntensity sets the active windows of visible displays at once; the override stays.
    EXPECT_EQ(host.run(overlay::SetIntensity{200}), (Trace{"fade #2 to 255 at once", "fade #4 to 204 at once"}));
    EXPECT_EQ(host.model.intensity, 100);
}

TEST(OverlayDim, SetIntensityTouchesNoDisplayThatIsNotVisible) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    // The value is stored without any window call, since setting an alpha here would bring up an
    // overlay that no Dim has shown.
    EXPECT_EQ(host.run(overlay::SetIntensity{70}), Trace{});
    EXPECT_EQ(host.model.intensity, 70);
}

// ---- SetFadeDuration, Hide, RaiseWindows -------------------------------------------------

TEST(OverlayFadeDuration, ZeroIsStoredAsOneMillisecondAndUsedByLaterFadesAndWindows) {
    Host host;
    host.run(overlay::SetFadeDuration{0});
    // Stored as 1 ms, so the later fades and the windows created afterwards never see a duration
    // of zero.
    EXPECT_EQ(host.model.fade, std::chrono::milliseconds(1));
    EXPECT_EQ(host.run(overlay::ConfigureDisplays{{screen(kA, 0, 0, 1920, 1080)}}),
              (Trace{"create #1 rgb(0,0,0) 0,0 1920x1080 fade=1ms", "create #2 rgb(0,0,0) 0,0 1920x1080 fade=1ms"}));
    host.run(overlay::SetFadeDuration{1500});
    EXPECT_EQ(host.run(dim_on(100, kOnA))[1], "fade #2 to 102 over 1.5s");
}

TEST(OverlayHide, HideFadesBothWindowsOutAndTheNextDimTakesTheFullCaseEverywhere) {
    Host host;
    host.run(overlay::ConfigureDisplays{two_screens()});
    host.run(dim_on(100, kOnA));
    // Both windows of each visible display go to 0, the spare included, because it may still be
    // fading out from an earlier swap.
    EXPECT_EQ(host.run(overlay::Hide{false}),
              (Trace{"fade #1 to 0 at once", "fade #2 to 0 at once", "fade #3 to 0 at once", "fade #4 to 0 at once"}));
    // With the target forgotten, a Dim to the same window 100 cannot match it and take the quick
    // path. It brings in the spares #1 and #3 with no fade out, as nothing is visible.
    EXPECT_FALSE(host.model.has_target);
    EXPECT_EQ(host.run(overlay::Hide{true}), Trace{});  // nothing visible any more

    EXPECT_EQ(host.run(dim_on(100, kOnA)),
              (Trace{"stack #1 below 100", "fade #1 to 102 over 180ms", "stack #3 below 100", "fade #3 to 102 over 180ms",
                     R"x(log INFO overlay retarget: anchor=Some(100) dim_all=false app_changed=false animate=true fs=0 raised=0 target=Some("\\\\.\\DISPLAY1") [\\.\DISPLAY1=full \\.\DISPLAY2=full])x"}));
}

TEST(OverlayRaise, RaisesInOrderLogsTheCountAndKeepsTheStoredRaiseList) {
    Host host;
    host.run(overlay::ConfigureDisplays{{screen(kA, 0, 0, 1920, 1080)}});
    host.run(dim_on(100, kOnA, {}, {3}));
    EXPECT_EQ(host.run(overlay::RaiseWindows{{11, 12}}),
              (Trace{"raise 11", "raise 12", "log INFO overlay: raised block of 2 window(s)"}));
    EXPECT_EQ(host.model.raise_ids, (std::vector<WindowId>{3}));
    // Had the raise command replaced the stored list with 11 and 12, this Dim would differ from it
    // and take the full case, with fades and a log line.
    EXPECT_EQ(host.run(dim_on(100, kOnA, {}, {3})), (Trace{"stack #2 below 100", "place 3 below 100"}));
}

// The desktop's z-order (topmost first) after replaying a trace of stacking calls on it:
// "#N" are overlay windows, plain numbers other windows.
std::vector<std::string> replay(std::vector<std::string> z, const Trace& trace) {
    auto move = [&](const std::string& window, std::optional<std::string> below) {
        // Removed before the position is looked up, so the iterator found next stays valid for the
        // insertion. A window not yet in the list is simply added.
        std::erase(z, window);
        auto at = z.begin();
        if (below) {
            at = std::find(z.begin(), z.end(), *below);
            EXPECT_NE(at, z.end()) << "no window " << *below;
            // The list runs from top to bottom, so one step past the named window is directly
            // beneath it. If that window is missing, the check fails and the moved one lands at
            // the bottom.
            if (at != z.end()) ++at;
        }
        z.insert(at, window);
    };
    for (const auto& call : trace) {
        char a[32] = {}, b[32] = {};
        // The order of the branches matters. sscanf counts conversions, not the literal text after
        // them, so "stack #2 below 6" would also give 1 for the "top" pattern and be moved to the
        // top. Fades and log lines match neither branch and are skipped. The width of 31 leaves
        // room for the terminator.
        if (std::sscanf(call.c_str(), "stack %31s below %31s", a, b) == 2 || std::sscanf(call.c_str(), "place %31s below %31s", a, b) == 2)
            move(a, std::string(b));
        else if (std::sscanf(call.c_str(), "stack %31s top", a) == 1 || std::sscanf(call.c_str(), "raise %31s", a) == 1)
            move(a, std::nullopt);
    }
    return z;
}

TEST(OverlayRaise, ExemptWindowsEndAboveTheOverlaysInTheirOrderAndNeverAboveTheFocusedWindow) {
    using Z = std::vector<std::string>;
    struct Case {
        const char* name;
        WindowId target;
        std::vector<WindowId> raise_ids;  // lowest first
        // Both run from the topmost window down, the opposite of raise_ids.
        Z before, after;
    };
    // In the second case #2 goes below 1, then 6 below 1, then 5 below 1, which gives 1, 5, 6, #2.
    // In the first case the anchor 6 is itself exempt and 5 is already above it; placing 5
    // directly below 6 would turn the two around.
    const Case cases[] = {
        // 1 is focused; exempt 5 above exempt 6; 6 is the lowest hole window and the anchor.
        {"anchor is the lowest exempt window", 6, {6, 5}, {"1", "5", "6", "7", "#1", "#2"},
         {"1", "5", "6", "#2", "7", "#1"}},
        // The anchor is the focused window (an earlier target kept); both exempt windows start
        // beneath the overlays.
        {"exempt windows beneath the overlays", 1, {6, 5}, {"1", "#1", "#2", "5", "6", "7"},
         {"1", "5", "6", "#2", "#1", "7"}},
        // The anchor is a recent window beneath the focused one and not exempt: the exempt
        // windows all go directly beneath it, 4 (above the focused window before) included.
        {"anchor not among the exempt windows", 3, {6, 4}, {"4", "1", "3", "7", "6", "#1", "#2"},
         {"1", "3", "4", "6", "#2", "7", "#1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.run(overlay::ConfigureDisplays{{screen(kA, 0, 0, 1920, 1080)}});
        // Only #2 is stacked by this first Dim. The spare #1 keeps its relative place, which is
        // why it stays at or near the bottom of the expected lists.
        auto z = replay(c.before, host.run(dim_on(c.target, kOnA, {}, c.raise_ids)));
        EXPECT_EQ(z, c.after);
        // The same geometry again (the quick path) keeps the picture.
        EXPECT_EQ(replay(z, host.run(dim_on(c.target, kOnA, {}, c.raise_ids))), c.after);
    }
}

// ---- arithmetic -------------------------------------------------------------------------

TEST(OverlayArithmetic, AlphaOfAPercentage) {
    // The fraction is cut off, not rounded: 1 % is 2.55 and gives 2. This differs from the alphas
    // along a fade, where halves go up. Percentages above 100 count as 100.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {40, 102}, {55, 140}, {60, 153}, {80, 204}, {100, 255}, {101, 255}, {255, 255}};
    for (auto [percent, alpha] : cases)
        EXPECT_EQ(alpha_of_percent(static_cast<std::uint8_t>(percent)), alpha) << percent;
}

// Each edge is multiplied by the scale and then rounded: -1280.25 × 1.25 is -1600.3125 and gives
// -1600. NaN becomes 0, so a NaN scale empties the whole rectangle, and values beyond the range of
// int stop at its ends. The lowest int is written as a difference because 2147483648 does not fit
// in an int.
TEST(OverlayArithmetic, PhysicalRectanglesRoundHalfAwayFromZeroAndClamp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        DisplayFrame frame;
        double scale;
        PhysicalRect expected;
    } cases[] = {
        {{1706.6666666666667, 0, 1706.6666666666667, 960}, 1.5, {2560, 0, 2560, 1440}},
        {{0.5, -0.5, 1.5, 2.5}, 1.0, {1, -1, 2, 3}},
        {{-1280.25, 0, 100, 100}, 1.25, {-1600, 0, 125, 125}},
        {{nan, 0, 1e12, -1e12}, 1.0, {0, 0, 2147483647, -2147483647 - 1}},
        {{10, 10, 10, 10}, nan, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_rect(c.frame, c.scale), c.expected) << c.frame.x;
}

// Leaving out the right and bottom edges gives a point on a shared border to one display only: x =
// 1920 is not on A but is the first column of B.
TEST(OverlayArithmetic, APointOnADisplayIncludesTheLeftAndTopEdgesOnly) {
    const DisplayFrame f{0, 0, 1920, 1080};
    EXPECT_TRUE(point_on_frame(f, 0, 0));
    EXPECT_TRUE(point_on_frame(f, 1919.9, 1079.9));
    EXPECT_FALSE(point_on_frame(f, 1920, 10));
    EXPECT_FALSE(point_on_frame(f, 10, 1080));
    EXPECT_FALSE(point_on_frame(f, -0.1, 10));
}

TEST(OverlayArithmetic, QuotedTextEscapesBackslashesQuotesAndControls) {
    EXPECT_EQ(escaped_literal(R"(\\.\DISPLAY1)"), R"("\\\\.\\DISPLAY1")");
    EXPECT_EQ(escaped_literal("say \"hi\"\n\t"), R"("say \"hi\"\n\t")");
    // The literal is split because a hex escape takes in all the hex digits that follow, and b is
    // one of them. Control characters without a short escape come out as their code in hex within
    // braces.
    EXPECT_EQ(escaped_literal(std::string("a\x01" "b", 3)), R"("a\u{1}b")");
    EXPECT_EQ(escaped_literal("mon-10001"), R"("mon-10001")");
}

}  // namespace
}  // namespace dunmora::platform
