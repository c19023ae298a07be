// Display records from what the system reports about its monitors.
#include <gtest/gtest.h>

#include <map>

#include "platform/display_enum.hpp"

namespace dunmora::platform {
namespace {

// The text may have at most 32 units, since the copy does not check the length. Shorter text is
// followed by zeros; text of exactly 32 units has no terminator.
std::array<char16_t, 32> units(std::u16string_view text) {
    std::array<char16_t, 32> out{};
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

// Takes the four edges, not a width and height. Bit 1 in the flags marks the primary monitor.
MonitorFacts monitor(std::u16string_view device, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
                     std::uint32_t flags = 0) {
    MonitorFacts f;
    f.device = units(device);
    f.left = l;
    f.top = t;
    f.right = r;
    f.bottom = b;
    f.flags = flags;
    return f;
}

// Answers from the maps below. A handle mapped to nullopt stands for a query that fails, which
// differs from a handle that is not in the map: info throws for that one, and monitor_dpi answers
// 96.
class FakeMonitors final : public MonitorQuery {
public:
    std::map<std::uintptr_t, std::optional<MonitorFacts>> infos;
    std::map<std::uintptr_t, std::optional<std::uint32_t>> dpis;
    std::optional<std::int32_t> logpixels = 96;

    std::optional<MonitorFacts> info(std::uintptr_t m) override { return infos.at(m); }
    std::optional<std::uint32_t> monitor_dpi(std::uintptr_t m) override {
        auto it = dpis.find(m);
        return it == dpis.end() ? std::optional<std::uint32_t>(96) : it->second;
    }
    std::optional<std::int32_t> screen_logpixels() override { return logpixels; }
};

TEST(DisplayScale, EffectiveDpiThenScreenDpiThenOne) {
    struct Case {
        std::optional<std::uint32_t> monitor_dpi;
        std::optional<std::int32_t> logpixels;
        double expected;
    } cases[] = {
        {96, 96, 1.0},    {120, 96, 1.25},          {144, 96, 1.5},    {192, 96, 2.0},
        {std::nullopt, 120, 1.25},  // the monitor query failed on a 120-DPI screen
        {0, 144, 1.5},              // a monitor DPI of 0 counts as a failure
        {std::nullopt, 0, 1.0},     // a screen reporting 0 counts as 96
        {std::nullopt, -5, 1.0},    {std::nullopt, std::nullopt, 1.0},  // no screen device context
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(scale_from_dpi(c.monitor_dpi, c.logpixels), c.expected);
        FakeMonitors q;
        // A nullopt is stored as an entry, so the fake reports a failure and not its default of
        // 96. The infos map stays empty, so the scale has to come from the two DPI queries alone.
        q.dpis[1] = c.monitor_dpi;
        q.logpixels = c.logpixels;
        EXPECT_DOUBLE_EQ(monitor_scale_factor(q, 1), c.expected);
    }
}

TEST(DisplayRecord, AMonitorAt144DpiHasItsFrameDividedByItsOwnFactor) {
    // The right edge 5120 less the left edge 2560 gives 2560 pixels, or about 1706.67 after the
    // division; 1440 / 1.5 gives 960. The position is divided as well, not only the size.
    const DisplayInfo d = display_from_monitor(7, monitor(u"\\\\.\\DISPLAY2", 2560, 0, 5120, 1440), 1.5);
    EXPECT_EQ(d.id, R"(\\.\DISPLAY2)");
    EXPECT_DOUBLE_EQ(d.frame.x, 2560 / 1.5);
    EXPECT_DOUBLE_EQ(d.frame.y, 0);
    EXPECT_DOUBLE_EQ(d.frame.width, 2560 / 1.5);
    EXPECT_DOUBLE_EQ(d.frame.height, 960);
    EXPECT_DOUBLE_EQ(d.scale_factor, 1.5);
    EXPECT_FALSE(d.is_primary);
    EXPECT_EQ(d.name, std::nullopt);
}

TEST(DisplayRecord, ThePrimaryFlagAndNegativePositions) {
    // The size is the difference of the edges: 0 - (-1920) = 1920 and 880 - (-200) = 1080.
    const DisplayInfo d = display_from_monitor(1, monitor(u"\\\\.\\DISPLAY1", -1920, -200, 0, 880, 1), 1.0);
    EXPECT_TRUE(d.is_primary);
    EXPECT_EQ(d.frame, (DisplayFrame{-1920, -200, 1920, 1080}));
}

TEST(DisplayRecord, ADeviceNameFillingAll32UnitsIsTakenWhole) {
    // No zero follows the last unit, so the conversion has to stop at the end of the array.
    const std::u16string full(32, u'A');
    EXPECT_EQ(display_from_monitor(1, monitor(full, 0, 0, 1, 1), 1.0).id, std::string(32, 'A'));
}

TEST(DisplayRecord, AnEmptyDeviceNameGivesMonAndTheHandleInLowercaseHex) {
    // The hex digits carry no 0x prefix and no padding.
    EXPECT_EQ(display_from_monitor(0x10001, monitor(u"", 0, 0, 1, 1), 1.0).id, "mon-10001");
    EXPECT_EQ(display_from_monitor(0xABCDEF, monitor(u"", 0, 0, 1, 1), 1.0).id, "mon-abcdef");
}

TEST(DisplayRecord, UnpairedSurrogatesBecomeReplacementCharacters) {
    // 0xD800 is followed by an ordinary letter, 0xDC00 has no high half before it, and the last
    // 0xD83D has nothing after it: each becomes EF BF BD. The pair 0xD83D 0xDE00 in between is
    // valid and becomes the four bytes F0 9F 98 80. The letter after the first bad unit must
    // survive.
    const char16_t text[] = {u'D', 0xD800, u'x', 0xDC00, 0xD83D, 0xDE00, 0xD83D};
    EXPECT_EQ(utf16_to_utf8_lossy(text, 7), "D\xEF\xBF\xBDx\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(DisplayEnumeration, AMonitorWhoseInformationCannotBeReadIsLeftOut) {
    FakeMonitors q;
    q.infos[0x10] = monitor(u"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 1);
    q.infos[0x20] = std::nullopt;
    std::vector<DisplayInfo> list;
    append_display(list, q, 0x10);
    append_display(list, q, 0x20);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, R"(\\.\DISPLAY1)");
}

TEST(DisplayEnumeration, TwoUnnamedMonitorsHaveDifferentIdsInTheOrderReported) {
    FakeMonitors q;
    q.infos[0x2a] = monitor(u"", 1920, 0, 3840, 1080);
    q.infos[0x1b] = monitor(u"", 0, 0, 1920, 1080, 1);
    // This monitor's own query fails, so it falls back to the screen's 120 DPI and gets 1.25.
    // Monitor 0x2a has no entry, answers 96 and keeps 1.0 whatever the screen says.
    q.dpis[0x1b] = std::nullopt;
    q.logpixels = 120;
    std::vector<DisplayInfo> list;
    append_display(list, q, 0x2a);
    append_display(list, q, 0x1b);
    ASSERT_EQ(list.size(), 2u);
    // The order is that of the append calls, not of the handles or the positions.
    EXPECT_EQ(list[0].id, "mon-2a");
    EXPECT_EQ(list[1].id, "mon-1b");
    EXPECT_DOUBLE_EQ(list[0].scale_factor, 1.0);
    EXPECT_DOUBLE_EQ(list[1].scale_factor, 1.25);
}

}  // namespace
}  // namespace dunmora::platform
