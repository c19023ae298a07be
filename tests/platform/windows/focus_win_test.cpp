// Focus tracking, hold-to-reveal, running applications and icons against the real desktop
// (under Wine in the test run), with focus_probe_window as the other program.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/embedded_icon.hpp"
#include "platform/ico.hpp"
#include "platform/png.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/focus_tracking.hpp"
#include "platform/windows/icon.hpp"
#include "platform/windows/reveal_hook.hpp"
#include "platform/windows/wic_codec.hpp"
#include "support/log_capture.hpp"
#include "support/probe_process.hpp"
#include "support/window_listing.hpp"
#include "support/zlib_png.hpp"

namespace dunmora::platform::windows {
namespace {

using namespace std::chrono_literals;
using core::engine::EngineMessage;
using testing::Probe;
using testing::wait_until;

WindowId wid(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu); }

DisplayInfo whole_screen() {
    DisplayInfo d;
    d.id = "screen";
    d.frame = DisplayFrame{0, 0, static_cast<double>(GetSystemMetrics(SM_CXSCREEN)),
                           static_cast<double>(GetSystemMetrics(SM_CYSCREEN))};
    return d;
}

bool in_front(HWND hwnd) { return GetForegroundWindow() == hwnd; }

std::optional<FocusInfo> window_info(const FocusEvent& event) {
    if (const auto* w = std::get_if<focus::Window>(&event)) return w->info;
    return std::nullopt;
}

// A window of this test program. One for the whole run: under Wine destroying the active
// window waits about two seconds for the X server.
class OwnWindow {
public:
    static OwnWindow& get() {
        static OwnWindow* window = new OwnWindow;
        return *window;
    }
    HWND hwnd() const { return hwnd_; }
    // Brings it to the foreground; false when it did not get there in time.
    bool front() const {
        SetForegroundWindow(hwnd_);
        return wait_until([&] { pump(); return in_front(hwnd_); }, 5s);
    }
    void pump() const {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

private:
    OwnWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"DunmoraFocusTestOwn";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"own", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                                wc.hInstance, nullptr);
    }
    HWND hwnd_ = nullptr;
};

TEST(WineForeground, TheHelperInFrontIsAWindowWithItsNamePidAndFrame) {
    auto probe = Probe::start(L"--rect 120,80,640,360");
    ASSERT_TRUE(probe);
    ASSERT_TRUE(wait_until([&] { return in_front(probe->window()); }, 5s));

    const FocusEvent event = sample_foreground({whole_screen()});
    const auto info = window_info(event);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->app, "focus_probe_window");
    EXPECT_EQ(info->pid, static_cast<ProcessId>(probe->pid));
    EXPECT_EQ(info->wid, wid(probe->window()));
    EXPECT_EQ(info->frame, (Rect{120, 80, 640, 360}));  // DWM fails under Wine: GetWindowRect
    EXPECT_EQ(info->display_id, "screen");
    EXPECT_FALSE(info->fullscreen);
    EXPECT_NE(std::find(info->z_order.begin(), info->z_order.end(), info->wid), info->z_order.end());
}

TEST(WineForeground, TheHelperWindowsOfOneProcessAreItsAppWindows) {
    auto probe = Probe::start(L"--rect 200,150,300,200 --count 3");
    ASSERT_TRUE(probe);
    ASSERT_TRUE(wait_until([&] { return in_front(probe->window()); }, 5s));
    const auto info = window_info(sample_foreground({whole_screen()}));
    ASSERT_TRUE(info);
    std::vector<WindowId> app_ids;
    for (const auto& e : info->app_windows) {
        app_ids.push_back(e.wid);
        EXPECT_EQ(e.app, "focus_probe_window");
    }
    EXPECT_EQ(app_ids, (std::vector<WindowId>{wid(probe->windows[1]), wid(probe->windows[2])}));
}

TEST(WineForeground, ThisProgramsOwnWindowInFrontIsLost) {
    ASSERT_TRUE(OwnWindow::get().front());
    EXPECT_EQ(sample_foreground({whole_screen()}), FocusEvent{focus::Lost{}});
}

TEST(WineForeground, TheTaskViewClassInFrontIsTheSystemOverview) {
    auto probe = Probe::start(L"--class MultitaskingViewFrame --rect 0,0,800,600");
    ASSERT_TRUE(probe);
    ASSERT_TRUE(wait_until([&] { return in_front(probe->window()); }, 5s));
    EXPECT_EQ(sample_foreground({whole_screen()}), FocusEvent{focus::SystemOverview{}});
}

TEST(WineRunningApps, ListsTheHelperButNotThisProgramOrToolWindows) {
    auto probe = Probe::start(L"--rect 300,300,200,100");
    ASSERT_TRUE(probe);
    auto tool = Probe::start(L"--class DunmoraProbeTool --rect 10,10,50,50 --exstyle 80 --background");
    ASSERT_TRUE(tool);
    OwnWindow::get();
    const auto apps = collect_running_apps();
    EXPECT_NE(std::find(apps.begin(), apps.end(), "focus_probe_window"), apps.end());
    EXPECT_EQ(std::find(apps.begin(), apps.end(), "focus_win_tests"), apps.end());
    EXPECT_TRUE(std::is_sorted(apps.begin(), apps.end()));
    EXPECT_EQ(std::adjacent_find(apps.begin(), apps.end()), apps.end());
}

// ---------------------------------------------------------------------------------------

TEST(WineFocusPoll, DeliversAtLeastThreeEventsASecondAndEndsWhenTheChannelCloses) {
    auto probe = Probe::start(L"--rect 100,100,300,300");
    ASSERT_TRUE(probe);
    auto displays = std::make_shared<core::engine::SharedDisplays>(std::vector<DisplayInfo>{whole_screen()});
    auto [sender, receiver] = util::make_channel<EngineMessage>();
    auto rx = std::make_unique<core::engine::EngineReceiver>(std::move(receiver));
    ASSERT_TRUE(start_focus_poll_thread(std::move(sender), displays));

    const auto start = std::chrono::steady_clock::now();
    int events = 0;
    while (std::chrono::steady_clock::now() - start < 1050ms) {
        if (auto message = rx->recv_for(50ms)) {
            ASSERT_TRUE(std::holds_alternative<core::engine::message::FocusEvent>(*message));
            ++events;
        }
    }
    EXPECT_GE(events, 3);

    rx.reset();  // the engine has ended
    EXPECT_TRUE(wait_until([&] { return displays.use_count() == 1; }, 2s)) << "the poll thread did not end";
}

// The poll sends a full sample on every tick: a window of another program that opens or
// closes while the focused window and its rectangle stay as they were is in the second event
// sent after the change at the latest (the first may have been sampled before it). The events
// queued while the test waited for the change are dropped first.
TEST(WineFocusPoll, AWindowOpeningOrClosingWhileTheFocusStaysIsInTheSecondEventAfter) {
    auto front = Probe::start(L"--rect 100,100,300,300");
    ASSERT_TRUE(front);
    ASSERT_TRUE(wait_until([&] { return in_front(front->window()); }, 5s));
    auto displays = std::make_shared<core::engine::SharedDisplays>(std::vector<DisplayInfo>{whole_screen()});
    auto [sender, receiver] = util::make_channel<EngineMessage>();
    auto rx = std::make_unique<core::engine::EngineReceiver>(std::move(receiver));
    ASSERT_TRUE(start_focus_poll_thread(std::move(sender), displays));
    auto next_info = [&]() -> std::optional<FocusInfo> {
        auto message = rx->recv_for(2s);
        if (!message) return std::nullopt;
        const auto* focus = std::get_if<core::engine::message::FocusEvent>(&*message);
        return focus ? window_info(focus->event) : std::nullopt;
    };
    auto lists = [](const FocusInfo& info, HWND hwnd) {
        return std::any_of(info.other_windows.begin(), info.other_windows.end(),
                           [&](const WindowEntry& e) { return e.wid == wid(hwnd); });
    };
    auto skip_queued = [&] {
        while (rx->try_recv()) {
        }
        (void)next_info();
    };
    ASSERT_TRUE(next_info());

    auto other = Probe::start(L"--rect 500,420,200,150 --background");
    ASSERT_TRUE(other);
    const HWND opened = other->window();
    skip_queued();
    const auto after_open = next_info();
    ASSERT_TRUE(after_open);
    EXPECT_EQ(after_open->wid, wid(front->window())) << "the focus moved: the test shows nothing";
    EXPECT_TRUE(lists(*after_open, opened));

    other.reset();  // closes its window and ends
    skip_queued();
    const auto after_close = next_info();
    ASSERT_TRUE(after_close);
    EXPECT_EQ(after_close->wid, wid(front->window()));
    EXPECT_FALSE(lists(*after_close, opened));

    rx.reset();
    EXPECT_TRUE(wait_until([&] { return displays.use_count() == 1; }, 2s)) << "the poll thread did not end";
}

TEST(WineFocusHook, BurstsOfWindowEventsAreThrottledToOneSampleAndATrailingOne) {
    testing::LogCapture logs;
    auto probe = Probe::start(L"--rect 100,100,300,300");
    ASSERT_TRUE(probe);
    auto displays = std::make_shared<core::engine::SharedDisplays>(std::vector<DisplayInfo>{whole_screen()});
    auto [sender, receiver] = util::make_channel<EngineMessage>();
    auto context = std::make_shared<FocusHookContext>(sender, displays);
    ASSERT_TRUE(start_focus_hook_thread(context));

    // One sample right after the hooks are installed, before any event.
    auto first = receiver.recv_for(5s);
    ASSERT_TRUE(first);
    const HWND window = reinterpret_cast<HWND>(context->window.load());
    ASSERT_NE(window, nullptr);
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO dunmora_lib::platform::windows::focus: focus hook: throttle window created"),
              lines.end());

    const auto burst_start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(PostMessageW(window, kFocusEventMessage, 0, 0));
    int samples = 0;
    auto last_sample = burst_start;
    while (auto message = receiver.recv_for(300ms)) {
        ASSERT_TRUE(std::holds_alternative<core::engine::message::FocusEvent>(*message));
        ++samples;
        last_sample = std::chrono::steady_clock::now();
    }
    // The burst gives a direct sample when it began 16 ms or more after the first one, and
    // always the timer's trailing sample: two when its ten events come within 16 ms. Each
    // post and each fetch of a message is a round trip to the Wine server, so on a loaded
    // machine the events can be spread wider; the throttle still never samples twice within
    // 16 ms, so the span from the first post to the last sample bounds the count.
    const auto span = last_sample - burst_start;
    EXPECT_GE(samples, 1);
    EXPECT_LE(samples, 1 + std::max<long long>(1, span / kFocusThrottleInterval)) << "over "
        << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms";
    std::lock_guard lock(context->mutex);
    EXPECT_FALSE(context->throttle.timer_pending());
}

// ---------------------------------------------------------------------------------------

void send_key(WORD vk, bool up) { ASSERT_TRUE(testing::send_key(vk, up)); }

std::vector<bool> reveals(core::engine::EngineReceiver& receiver, std::chrono::milliseconds quiet) {
    std::vector<bool> out;
    while (auto message = receiver.recv_for(quiet)) {
        const auto* command = std::get_if<core::engine::message::Command>(&*message);
        if (!command) continue;
        if (const auto* reveal = std::get_if<core::engine::cmd::Reveal>(&command->command)) out.push_back(reveal->pressed);
    }
    return out;
}

TEST(WineRevealHook, CtrlAltPressAndReleaseGiveOneRevealEachAndKeysPassThrough) {
    testing::LogCapture logs;
    const OwnWindow& own = OwnWindow::get();  // receives the keys the hook passes on
    auto modifier = std::make_shared<core::engine::SharedRevealModifier>(std::string("Ctrl+Alt"));
    auto [sender, receiver] = util::make_channel<EngineMessage>();
    ASSERT_TRUE(start_reveal_hook(sender, modifier));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto lines = logs.lines();
            return std::find(lines.begin(), lines.end(),
                             "INFO dunmora_lib::platform::windows::reveal: reveal modifier hook started (WH_KEYBOARD_LL)") !=
                   lines.end();
        },
        5s));
    ASSERT_TRUE(own.front());

    send_key(VK_CONTROL, false);
    send_key(VK_MENU, false);
    send_key(VK_MENU, true);
    send_key(VK_CONTROL, true);
    EXPECT_EQ(reveals(receiver, 500ms), (std::vector<bool>{true, false}));

    // Another combination than the chosen one reports nothing: the chosen one pressed after
    // it gives its two reveals, and they are all there is, so the keys before them were seen
    // (the hook takes the keys in order) and reported nothing.
    modifier->write("Ctrl+Shift");
    send_key(VK_CONTROL, false);
    send_key(VK_MENU, false);
    send_key(VK_MENU, true);
    send_key(VK_CONTROL, true);
    send_key(VK_CONTROL, false);
    send_key(VK_SHIFT, false);
    send_key(VK_SHIFT, true);
    send_key(VK_CONTROL, true);
    EXPECT_EQ(reveals(receiver, 500ms), (std::vector<bool>{true, false}));

    // The keys reached the window in front: the hook swallows nothing.
    int key_downs = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) ++key_downs;
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(key_downs, 6);
}

// ---------------------------------------------------------------------------------------

TEST(WineIcons, NotepadsIconIsAPngOf32Pixels) {
    auto notepad = testing::ChildProcess::start(L"notepad.exe");
    ASSERT_TRUE(notepad);
    SystemDesktop desktop;
    ASSERT_TRUE(wait_until([&] { return window_owners(desktop).contains("notepad"); }, 20s));

    const IconMap icons = extract_app_icons({"notepad", "no-such-program"});
    notepad->terminate();
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons.at("no-such-program"), std::nullopt);
    ASSERT_TRUE(icons.at("notepad"));
    const std::string& png = *icons.at("notepad");
    EXPECT_TRUE(is_complete_png(png));
    const auto image = testing::decode_png(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    const bool any_opaque = [&] {
        for (std::size_t i = 3; i < image->pixels.size(); i += 4)
            if (image->pixels[i] != 0) return true;
        return false;
    }();
    EXPECT_TRUE(any_opaque);
    // Remembered: the program has ended, the icon is still known.
    EXPECT_EQ(extract_app_icons({"notepad"}).at("notepad"), png);
}

// An icon made from a 32-bit colour bitmap and a mask, as CreateIconIndirect takes them.
HICON make_icon(const std::vector<std::uint8_t>& bgra, int w, int h, const std::vector<std::uint8_t>& mask_bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    std::memcpy(bits, bgra.data(), bgra.size());
    HBITMAP mask = CreateBitmap(w, h, 1, 1, mask_bits.data());
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&parts);
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

TEST(WineIcons, GetDIBitsReturnsTheColourBitmapWithStraightAlpha) {
    // 2 × 2; mask rows are 16-bit aligned, bit set = transparent.
    const std::vector<std::uint8_t> bgra{200, 100, 50, 100, 10, 20, 30, 255, 0, 0, 0, 0, 90, 80, 70, 160};
    HICON icon = make_icon(bgra, 2, 2, {0x00, 0, 0x00, 0});
    ASSERT_NE(icon, nullptr);
    const auto image = icon_image(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(image);
    // The channels came back as stored (above their alpha, so straight) and were not
    // "unpremultiplied" into brighter colours.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{50, 100, 200, 100, 30, 20, 10, 255, 0, 0, 0, 0, 70, 80, 90, 160}));
}

TEST(WineIcons, AnIconWithoutAlphaTakesItsTransparencyFromTheMask) {
    const std::vector<std::uint8_t> bgra{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    HICON icon = make_icon(bgra, 2, 2, {0x40, 0, 0x80, 0});  // (1, 0) and (0, 1) transparent
    ASSERT_NE(icon, nullptr);
    const auto image = icon_image(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 0, 0, 0, 0, 0, 0, 0, 0, 12, 11, 10, 255}));
}

TEST(WineIcons, TheProgramIconComesFromTheEmbeddedFileAtTheSystemSize) {
    const int large = GetSystemMetrics(SM_CXICON);
    const int small = GetSystemMetrics(SM_CXSMICON);
    auto icon = load_app_icon();
    auto small_icon = load_app_icon_small();
    ASSERT_TRUE(icon);
    ASSERT_TRUE(small_icon);
    const auto entries = parse_ico_directory(embedded_icon_file());
    ASSERT_TRUE(entries);
    const auto& large_entry = (*entries)[nearest_icon_entry(*entries, static_cast<std::uint32_t>(large))];
    EXPECT_EQ(icon->width, large_entry.width);
    EXPECT_EQ(small_icon->width, (*entries)[nearest_icon_entry(*entries, static_cast<std::uint32_t>(small))].width);
    // The system's decoder and an independent one agree on the pixels.
    EXPECT_EQ(*icon, testing::decode_png(icon_entry_data(embedded_icon_file(), large_entry)));
    for (std::uint32_t size : {0u, 36u, 300u}) {
        auto png = decode_embedded_icon(size);
        ASSERT_TRUE(png) << size;
        EXPECT_EQ(png_size(*png)->width, size == 0 ? 16u : size == 36 ? 32u : 256u);
    }
}

TEST(WineIcons, WicPngFilesDecodeToTheSamePixels) {
    RgbaImage image{3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 255}};
    const auto png = WicCodec{}.encode_png(image);
    ASSERT_TRUE(png);
    EXPECT_TRUE(is_complete_png(*png));
    auto decoded = testing::decode_png(*png);
    ASSERT_TRUE(decoded);
    // Fully transparent pixels may lose their colour; compare the rest.
    decoded->pixels[8] = decoded->pixels[9] = decoded->pixels[10] = 0;
    image.pixels[8] = image.pixels[9] = image.pixels[10] = 0;
    EXPECT_EQ(*decoded, image);
    EXPECT_EQ(WicCodec{}.decode_png(testing::encode_png(image)), image);
    EXPECT_EQ(WicCodec{}.decode_png("not a png"), std::nullopt);
}

}  // namespace
}  // namespace dunmora::platform::windows
