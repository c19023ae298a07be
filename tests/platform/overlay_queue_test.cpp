// The overlay queue stays bounded while no host drains it.
#include <gtest/gtest.h>

#include "platform/overlay.hpp"

namespace dunmora::platform {
namespace {

// The target id is the only part that differs between two of these Dims, so comparing a drained
// command with dim_on(n) tells which one survived.
overlay::Dim dim_on(WindowId target) {
    FocusGeometry g;
    g.holes = {{0, 0, 10, 10}};
    g.target_wid = target;
    return overlay::Dim{g, true};
}

TEST(OverlayQueue, WithoutAHostTheOldestDimsGoFirstAndTheSettingsStay) {
    OverlayHandle queue;
    send_overlay_command(queue, overlay::ConfigureDisplays{});
    send_overlay_command(queue, overlay::SetIntensity{60});
    // Beside the two settings, only the newest kOverlayQueueLimit - 2 Dims fit. At a limit of 256
    // those are 254 Dims, ids 747 to 1000, and 1000 - 256 + 3 gives the 747 expected at left[2].
    for (WindowId id = 1; id <= 1000; ++id) send_overlay_command(queue, dim_on(id));
    EXPECT_EQ(queue.queued(), kOverlayQueueLimit);

    const auto left = queue.drain();
    ASSERT_EQ(left.size(), kOverlayQueueLimit);
    EXPECT_TRUE(std::holds_alternative<overlay::ConfigureDisplays>(left[0]));
    EXPECT_EQ(left[1], OverlayCommand(overlay::SetIntensity{60}));
    // The newest Dims, in their order.
    EXPECT_EQ(left[2], OverlayCommand(dim_on(1000 - static_cast<WindowId>(kOverlayQueueLimit) + 3)));
    EXPECT_EQ(left.back(), OverlayCommand(dim_on(1000)));
}

TEST(OverlayQueue, WithoutAnyDimTheOldestCommandGoesAndTheNewestIsKept) {
    OverlayHandle queue;
    for (int i = 0; i < 300; ++i) send_overlay_command(queue, overlay::SetIntensity{static_cast<std::uint8_t>(i % 101)});
    send_overlay_command(queue, dim_on(5));
    const auto left = queue.drain();
    ASSERT_EQ(left.size(), kOverlayQueueLimit);
    EXPECT_EQ(left.back(), OverlayCommand(dim_on(5)));
    // Of 301 commands the first 45 (i = 0 to 44) were dropped, so i = 45 leads. The 256 is written
    // out and must follow kOverlayQueueLimit.
    EXPECT_EQ(left.front(), OverlayCommand(overlay::SetIntensity{static_cast<std::uint8_t>((301 - 256) % 101)}));
}

}  // namespace
}  // namespace dunmora::platform
