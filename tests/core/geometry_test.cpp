// The dimming geometry computed from one FocusInfo.
#include <gtest/gtest.h>

#include "config/defaults.hpp"
#include "core/engine/geometry.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using platform::FocusInfo;
using platform::Rect;
using platform::WindowEntry;
using Ids = std::vector<platform::WindowId>;

// The frame of window 1 as focused() builds it. It comes first in the expected holes of each table
// row.
const Rect kFocused{100, 100, 800, 600};

platform::WindowEntry win(std::string app, platform::WindowId wid, platform::ProcessId pid, Rect frame) {
    return {std::move(app), frame, wid, pid};
}

// Window 1 of process 10 has the focus. z_order stays empty unless a test fills it, and it reads
// front to back: in {1, 4, 5} window 5 is the lowest.
FocusInfo focused(std::vector<WindowEntry> app_windows = {}, std::vector<WindowEntry> others = {}, Ids z = {}) {
    FocusInfo info;
    info.app = "editor";
    info.pid = 10;
    info.wid = 1;
    info.frame = kFocused;
    info.app_windows = std::move(app_windows);
    info.other_windows = std::move(others);
    info.z_order = std::move(z);
    return info;
}

// With these defaults the profile picks the focused window alone. The single rule exempts "Tool",
// so a test gets an extra hole by giving a window that name, while "Foreign" matches no rule.
// Writing to profiles[0] relies on the default configuration having a profile there.
EngineContext context(config::FocusMode mode = config::FocusMode::SingleWindow, std::uint32_t limit = 1) {
    EngineContext ctx;
    ctx.config = config::default_config();
    ctx.config.profiles[0].focus_mode = mode;
    ctx.config.profiles[0].focus_limit = limit;
    ctx.config.rules = {{"r1", "Tool", config::RuleType::DimExempt, true}};
    return ctx;
}

// These frames differ from each other and from kFocused, so a hole in the result tells which
// window it came from, except where a row gives two windows the same frame on purpose.
const Rect kE{0, 0, 50, 50};
const Rect kF{500, 500, 300, 300};

// One row: setup changes the defaults of context() and focused(), and the other fields are the
// expected result. fullscreen has a default, so a row that leaves it out expects no fullscreen
// rectangles.
struct GeometryCase {
    const char* name;
    std::function<void(EngineContext&, FocusInfo&)> setup;
    std::vector<Rect> holes;
    platform::WindowId target;
    Ids raise_ids;
    std::vector<Rect> fullscreen = {};
};

TEST(ComputeHoles, Table) {
    const std::vector<GeometryCase> cases = {
        {"no active profile: focused frame, exempt frames and fullscreen rectangles",
         [](auto& c, auto& i) {
             // No profile has this id. Window 3 is recent but gets no hole, while window 2 is
             // still exempt, its name matching the rule in another letter case. Of the hole
             // windows 1 and 2, window 2 is the lower in {1, 3, 2}.
             c.config.active_profile_id = "nope";
             c.recent_windows = {{1, 10}, {3, 30}};
             i.other_windows = {win("Foreign", 3, 30, kF), win("tool", 2, 20, kE)};
             i.z_order = {1, 3, 2};
             i.fullscreen_rects = {Rect{0, 0, 1920, 1080}};
         },
         {kFocused, kE, {0, 0, 1920, 1080}}, 2, {2}, {{0, 0, 1920, 1080}}},
        {"focus_limit 0 is 1: no recent windows, the focused window whatever z_order says",
         [](auto& c, auto& i) {
             c.config.profiles[0].focus_limit = 0;
             c.recent_windows = {{1, 10}, {3, 30}};
             i.other_windows = {win("Foreign", 3, 30, kF)};
             // Window 3 lies in front of the focused one and window 1 is still the target, because
             // window 3 is no hole window here.
             i.z_order = {3, 1};
         },
         {kFocused}, 1, {}},
        {"focus_limit 20 is 8: seven recent windows besides the focused one",
         [](auto& c, auto& i) {
             c.config.profiles[0].focus_limit = 20;
             c.recent_windows = {{1, 10}};
             // Windows 2 to 10 are all recent, but eight slots hold only the focused window and 2
             // to 8. The x position equals the window id, so the holes show that 9 and 10 were
             // left out.
             for (platform::WindowId w = 2; w <= 10; ++w) {
                 i.other_windows.push_back(win("Foreign", w, static_cast<int>(w) * 10, Rect{double(w), 0, 10, 10}));
                 c.recent_windows.emplace_back(w, static_cast<int>(w) * 10);
                 i.z_order.push_back(w);
             }
             // The focused window goes to the front, giving 1, 2, ... 10. The lowest hole window
             // is then 8, not 10, since 9 and 10 have no hole.
             i.z_order.insert(i.z_order.begin(), 1);
         },
         {kFocused, {2, 0, 10, 10}, {3, 0, 10, 10}, {4, 0, 10, 10}, {5, 0, 10, 10}, {6, 0, 10, 10}, {7, 0, 10, 10},
          {8, 0, 10, 10}},
         8, {}},
        {"recent window that vanished uses up its slot",
         [](auto& c, auto& i) {
             c.config.profiles[0].focus_limit = 2;
             // With two slots, window 1 takes the first and window 99, which is in no window list,
             // takes the second. Window 3 does not move up, so kF is missing from the holes.
             c.recent_windows = {{1, 10}, {99, 90}, {3, 30}};
             i.other_windows = {win("Foreign", 3, 30, kF)};
             i.z_order = {1, 3};
         },
         {kFocused}, 1, {}},
        {"WholeApp without other windows of the process keeps the focused window as fallback",
         [](auto& c, auto& i) {
             c.config.profiles[0].focus_mode = config::FocusMode::WholeApp;
             i.z_order = {1};
         },
         {kFocused}, 1, {}},
        {"WholeApp falls back to the lowest window of the application",
         [](auto& c, auto& i) {
             c.config.profiles[0].focus_mode = config::FocusMode::WholeApp;
             i.app_windows = {win("editor", 4, 10, kE), win("editor", 5, 10, kF)};
             i.z_order = {1, 4, 5};
         },
         {kFocused, kE, kF}, 5, {}},
        {"candidate missing from z_order sends the target to the fallback",
         [](auto&, auto& i) {
             // Window 2 still gets its hole and its place in raise_ids; only the choice of the
             // target needs a position in z_order.
             i.other_windows = {win("Tool", 2, 20, kE)};
             i.z_order = {1};
         },
         {kFocused, kE}, 1, {2}},
        {"empty z_order sends the target to the fallback",
         [](auto&, auto& i) { i.other_windows = {win("Tool", 2, 20, kE)}; }, {kFocused, kE}, 1, {2}},
        {"previous target now focused: the lowest of the others",
         [](auto& c, auto& i) {
             // Window 1 has the focus now, so the target is sought among 2 and 3. In {2, 1, 3}
             // window 3 is the lowest.
             c.last_geometry = geometry(1);
             i.other_windows = {win("Tool", 2, 20, kE), win("Tool", 3, 20, kF)};
             i.z_order = {2, 1, 3};
         },
         {kFocused, kE, kF}, 3, {3, 2}},
        {"previous target now focused and the only hole window: the fallback",
         [](auto& c, auto& i) {
             c.config.profiles[0].focus_limit = 2;
             c.last_geometry = geometry(1);
             i.z_order = {1};
         },
         {kFocused}, 1, {}},
        {"previous target still a hole window stays the target",
         [](auto& c, auto& i) {
             // By stacking alone the target would be 3, the lowest. Keeping 2 does not touch
             // raise_ids, which still start with the lowest window.
             c.last_geometry = geometry(2);
             i.other_windows = {win("Tool", 2, 20, kE), win("Tool", 3, 20, kF)};
             i.z_order = {1, 2, 3};
         },
         {kFocused, kE, kF}, 2, {3, 2}},
        {"exempt windows listed against their stacking: raise ids lowest first by z_order",
         [](auto&, auto& i) {
             // Windows 3 and 4 share a frame: it appears once in the holes, yet both ids are
             // raised. The focused window 1 is not among the raise ids.
             i.other_windows = {win("Tool", 2, 20, kE), win("Tool", 3, 20, kF), win("Tool", 4, 20, kF)};
             i.z_order = {4, 1, 3, 2};
         },
         {kFocused, kE, kF}, 2, {2, 3, 4}},
        {"fullscreen rectangle equal to the frame is a hole once",
         [](auto&, auto& i) {
             // With the fullscreen flag set, the focused frame is reported next to the listed
             // rectangle, so fullscreen_rects holds kFocused twice. Only the holes drop the
             // duplicate.
             i.fullscreen = true;
             i.fullscreen_rects = {kFocused};
         },
         {kFocused}, 1, {}, {kFocused, kFocused}},
        {"disabled rule and other letter case: only the first enabled rule counts",
         [](auto& c, auto& i) {
             // r0 is disabled and is passed over. r1 is then the first enabled match for "Tool",
             // and its type does not exempt, so r2 has no effect and window 2 gets neither a hole
             // nor a raise id.
             c.config.rules = {{"r0", "TOOL", config::RuleType::DimExempt, false},
                               {"r1", "tool", config::RuleType::PauseWhenFrontmost, true},
                               {"r2", "Tool", config::RuleType::DimExempt, true}};
             i.other_windows = {win("Tool", 2, 20, kE)};
         },
         {kFocused}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context and focus for each row, so that no row sees the changes of the one
        // before.
        auto ctx = context();
        auto info = focused();
        c.setup(ctx, info);
        const auto g = compute_holes(ctx, info);
        EXPECT_EQ(g.holes, c.holes);
        EXPECT_EQ(g.target_wid, c.target);
        EXPECT_EQ(g.raise_ids, c.raise_ids);
        EXPECT_EQ(g.fullscreen_rects, c.fullscreen);
    }
}

// A display's right edge is not part of it: 500 + 1000 / 2 = 1000 lies outside L and is the first
// column of R. L and Far contain no hole window's centre and have no entry.
TEST(ComputeHoles, CentreOnTheRightEdgeCountsForTheNeighbouringDisplay) {
    auto ctx = context();
    ctx.displays = {display("L", 0, 0, 1000, 1000), display("R", 1000, 0, 1000, 1000), display("Far", 5000, 0, 10, 10)};
    auto info = focused();
    info.frame = {500, 0, 1000, 1000};  // centre x = 1000
    const auto g = compute_holes(ctx, info);
    using Targets = std::vector<std::pair<std::string, platform::WindowId>>;
    EXPECT_EQ(g.display_targets, (Targets{{"R", 1}}));
}

// A context without a last process counts as a change; after that the pid of the focused window,
// 10, is compared with the remembered one.
TEST(ComputeHoles, AppChangedFollowsTheLastProcess) {
    auto ctx = context();
    auto info = focused();
    EXPECT_TRUE(compute_holes(ctx, info).app_changed);
    ctx.last_app_pid = 10;
    EXPECT_FALSE(compute_holes(ctx, info).app_changed);
    ctx.last_app_pid = 11;
    EXPECT_TRUE(compute_holes(ctx, info).app_changed);
}

TEST(ComputeHoles, RecentModeKeepsTheDisplayTargetOfTheLastGeometry) {
    // A limit of 3 makes all three windows hole windows, and their centres all lie on D, so the
    // stacking alone would choose window 3.
    auto ctx = context(config::FocusMode::SingleWindow, 3);
    ctx.displays = {display("D", 0, 0, 2000, 2000)};
    ctx.recent_windows = {{1, 10}, {2, 20}, {3, 30}};
    auto info = focused({}, {win("Foreign", 2, 20, kE), win("Foreign", 3, 30, kF)}, {1, 2, 3});
    auto last = geometry(1);
    last.display_targets = {{"D", 2}};
    ctx.last_geometry = last;
    using Targets = std::vector<std::pair<std::string, platform::WindowId>>;
    EXPECT_EQ(compute_holes(ctx, info).display_targets, (Targets{{"D", 2}}));
    // Without the earlier choice the lowest hole window on the display wins.
    ctx.last_geometry->display_targets.clear();
    EXPECT_EQ(compute_holes(ctx, info).display_targets, (Targets{{"D", 3}}));
}

// The first argument is a window with its process. With an empty z_order the order comes from
// app_windows, read backwards.
TEST(RaiseIdsForRecent, FocusedApplicationLowestFirstThenTheFocusedWindow) {
    auto info = focused({win("editor", 7, 10, kE), win("editor", 8, 10, kF)});  // 7 higher, 8 lower
    EXPECT_EQ(raise_ids_for_recent({1, 10}, info, {}, config::FocusMode::WholeApp).ids, (Ids{8, 7, 1}));
    // Window 5 is in none of the lists and SingleWindow adds no others, so it stands alone.
    EXPECT_EQ(raise_ids_for_recent({5, 30}, info, {}, config::FocusMode::SingleWindow).ids, (Ids{5}));
    info.other_windows = {win("b", 21, 30, kE), win("b", 22, 30, kF), win("c", 23, 40, kF)};
    // Window 23 lies below 22 but belongs to process 40, so it is left out. The chosen window 21
    // comes last and ends up on top.
    info.z_order = {1, 21, 7, 22, 23, 8};
    EXPECT_EQ(raise_ids_for_recent({21, 30}, info, {1, 21, 22, 23}, config::FocusMode::WholeApp).ids, (Ids{22, 21}));
}

}  // namespace
}  // namespace dunmora::testing
