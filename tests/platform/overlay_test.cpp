/*
 * Tests the command queue behind OverlayHandle, the text form of its commands, and two small
 * helpers: Rect equality and the system UI name match. Commands go in through the send functions
 * on a handle or its copies and come out in order through drain(). A hook attached to the handle
 * is told when there is something to drain, and the tests count those calls. One test sends from
 * four threads while the main thread drains.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/engine/types.hpp"
#include "platform/focus.hpp"
#include "platform/overlay.hpp"

namespace dunmora::platform {
namespace {

// Counts wakes and, when given a queue, notes how long it was at each wake. It calls queued() from
// inside wake(), so the handle must not hold a lock that queued() needs while it calls the hook.
// The queue is borrowed and must outlive the wakes.
class CountingHook final : public OverlayWakeHook {
public:
    explicit CountingHook(const OverlayHandle* queue = nullptr) : queue_(queue) {}
    void wake() noexcept override {
        ++wakes;
        if (queue_) queued_at_wake.push_back(queue_->queued());
    }
    std::atomic<int> wakes{0};
    std::vector<std::size_t> queued_at_wake;

private:
    const OverlayHandle* queue_;
};

TEST(OverlayQueue, KeepsOrderAndWakesTheHostOnlyOnceItIsKnown) {
    OverlayHandle overlay;
    const OverlayHandle copy = overlay;  // copies share the host
    send_overlay_command(overlay, overlay::SetFadeDuration{180});
    send_overlay_command(copy, overlay::SetIntensity{40});
    // An empty display list still counts as a command, hence three queued rather than two.
    configure_displays(overlay, {});
    EXPECT_EQ(overlay.queued(), 3u);

    auto hook = std::make_shared<CountingHook>(&overlay);
    overlay.attach_wake_hook(hook);  // commands are waiting: one wake at once
    EXPECT_EQ(hook->wakes, 1);
    raise_windows(copy, {3, 1, 2});
    EXPECT_EQ(hook->wakes, 2);
    // The first entry is the wake on attaching, with three commands waiting; the second is the
    // raise. A wake sent before the append would have recorded 3 twice.
    EXPECT_EQ(hook->queued_at_wake, (std::vector<std::size_t>{3, 4}));  // woken after the append

    const auto drained = overlay.drain();
    ASSERT_EQ(drained.size(), 4u);
    EXPECT_EQ(drained[0], OverlayCommand{overlay::SetFadeDuration{180}});
    EXPECT_EQ(drained[1], OverlayCommand{overlay::SetIntensity{40}});
    EXPECT_EQ(drained[2], OverlayCommand{overlay::ConfigureDisplays{{}}});  // an empty list is sent as it is
    EXPECT_EQ(drained[3], (OverlayCommand{overlay::RaiseWindows{{3, 1, 2}}}));
    // Draining through one handle empties the queue for its copies too.
    EXPECT_EQ(copy.queued(), 0u);
    EXPECT_TRUE(copy.same_host(overlay));
    EXPECT_FALSE(OverlayHandle().same_host(overlay));
}

TEST(OverlayQueue, AttachingTheHookToAnEmptyQueueDoesNotWake) {
    OverlayHandle overlay;
    auto hook = std::make_shared<CountingHook>();
    overlay.attach_wake_hook(hook);
    EXPECT_EQ(hook->wakes, 0);
}

TEST(OverlayQueue, ManySendersOneDrainerLoseNothing) {
    OverlayHandle overlay;
    std::vector<std::thread> senders;
    constexpr int kEach = 60;  // all four together stay within the queue's limit
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&overlay, t] {
            // Each command carries its sender in ids[0] and its place in that sender's sequence in
            // ids[1], which the order check below relies on.
            for (int i = 0; i < kEach; ++i)
                send_overlay_command(overlay, overlay::RaiseWindows{{static_cast<WindowId>(t), static_cast<WindowId>(i)}});
        });
    std::vector<OverlayCommand> got;
    // The count reaches 240 only if nothing is dropped, which is why kEach has to keep the total
    // under the limit.
    while (got.size() < 4 * kEach) {
        auto batch = overlay.drain();
        got.insert(got.end(), batch.begin(), batch.end());
        std::this_thread::yield();
    }
    for (auto& s : senders) s.join();
    // Each sender's commands arrive in the order it sent them.
    std::vector<int> next(4, 0);
    for (const auto& c : got) {
        const auto& ids = std::get<overlay::RaiseWindows>(c).ids;
        // Senders may interleave freely, so the next number is tracked per sender: {2,0} must come
        // before {2,1}, whatever arrives between them.
        EXPECT_EQ(ids[1], (static_cast<WindowId>(next[ids[0]]++)));
    }
}

TEST(OverlayQueue, DescribesEveryCommand) {
    FocusGeometry g;
    g.holes = {{-10.5, 0, 800, 600}, {1, 2, 3, 4}};
    g.target_wid = 77;
    DisplayOverlayConfig d{DisplayInfo{"D1", {0, 0, 10, 10}, true, 1.0, std::nullopt}, 30, {1, 2, 3}};
    // Whole coordinates print without decimals and fractions keep theirs, so -10.5 and 800 appear
    // side by side.
    EXPECT_EQ(describe(overlay::Dim{g, true}), "Dim(target=77 holes=[-10.5,0,800x600 1,2,3x4], animate=true)");
    EXPECT_EQ(describe(overlay::Dim{std::nullopt, false}), "Dim(none, animate=false)");
    EXPECT_EQ(describe(overlay::ConfigureDisplays{{d, d}}),
              "ConfigureDisplays([D1 rgb(1,2,3) override=30, D1 rgb(1,2,3) override=30])");
    EXPECT_EQ(describe(overlay::Hide{true}), "Hide(animate=true)");
    EXPECT_EQ(describe(overlay::SetIntensity{100}), "SetIntensity(100)");
    EXPECT_EQ(describe(overlay::SetFadeDuration{1}), "SetFadeDuration(1)");
    EXPECT_EQ(describe(overlay::RaiseWindows{{5, 6}}), "RaiseWindows(5,6)");
}

TEST(Rect, EqualOnlyWhenAllFourNumbersCompareEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Negative zero equals zero, while NaN differs even from itself, so a bytewise comparison
    // would get both cases wrong. There is no tolerance either: a difference of 1e-7 counts.
    EXPECT_EQ((Rect{0, 0, 1, 1}), (Rect{-0.0, 0, 1, 1}));
    EXPECT_NE((Rect{0, 0, 1, 1}), (Rect{0, 0, 1, 1.0000001}));
    EXPECT_NE((Rect{nan, 0, 1, 1}), (Rect{nan, 0, 1, 1}));
}

TEST(SystemUiName, MatchesTheKnownNamesIgnoringAsciiCase) {
    for (const char* name : {"Dock", "WindowServer", "ControlCenter", "Control Center", "NotificationCenter",
                             "Notification Center", "SystemUIServer", "Shell_TrayWnd", "Shell_SecondaryTrayWnd",
                             "DV2ControlHost", "Progman", "WorkerW", "shell_traywnd", "PROGMAN", "workerw"})
        EXPECT_TRUE(is_system_ui_name(name)) << name;
    // The whole name has to match: an added space, a suffix or another spelling is enough to miss.
    for (const char* name : {"", "explorer", "Shell_TrayWnd ", " Dock", "ControlCentre", "Progman2", "notepad"})
        EXPECT_FALSE(is_system_ui_name(name)) << name;
}

}  // namespace
}  // namespace dunmora::platform
