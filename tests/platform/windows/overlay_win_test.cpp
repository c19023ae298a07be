// The overlay host on the real desktop (run under Wine): displays, stacking beneath a foreign
// window, alphas, raising, repainting, display changes and the command queue.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "core/engine/messages.hpp"
#include "platform/overlay.hpp"
#include "platform/overlay_host.hpp"
#include "platform/windows/displays.hpp"
#include "platform/windows/overlay_host.hpp"
#include "platform/windows/overlay_win_support.hpp"
#include "support/log_capture.hpp"

namespace dunmora::platform::windows {
namespace {

using namespace std::chrono_literals;
using namespace dunmora::testing::overlay_win;
using core::engine::EngineMessage;

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000;

class OverlayWin : public ::testing::Test {
protected:
    void SetUp() override { declare_dpi_awareness(); }
    void TearDown() override {
        if (host_) host_->stop();
    }

    void start(OverlayHostOptions options = {}) {
        auto [sender, receiver] = util::make_channel<EngineMessage>();
        receiver_.emplace(std::move(receiver));
        options.after_command = [this](const OverlayCommand& command, SteadyInstant) {
            if (before_record_) before_record_();
            {
                std::lock_guard lock(mutex_);
                applied_.push_back(describe(command));
            }
            changed_.notify_all();
        };
        host_ = OverlayHost::start(sender, std::move(options));
        ASSERT_TRUE(host_->wait_ready(10s));
    }

    std::size_t applied_count() {
        std::lock_guard lock(mutex_);
        return applied_.size();
    }
    bool wait_applied(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return applied_.size() >= count; });
    }
    std::vector<std::string> applied() {
        std::lock_guard lock(mutex_);
        return applied_;
    }

    // Sends one command and waits until the host has applied it.
    void run(OverlayCommand command) {
        const std::size_t before = applied_count();
        send_overlay_command(host_->handle(), std::move(command));
        ASSERT_TRUE(wait_applied(before + 1)) << "the host did not apply the command";
    }

    void configure(Rgb color) {
        std::vector<DisplayOverlayConfig> settings;
        for (const auto& d : enumerate_displays()) settings.push_back({d, std::nullopt, color});
        ASSERT_FALSE(settings.empty());
        run(overlay::ConfigureDisplays{settings});
    }

    static overlay::Dim dim_beneath(const HelperWindow& helper, bool animate = true) {
        const RECT r = helper.rect();
        FocusGeometry g;
        g.holes = {{double(r.left), double(r.top), double(r.right - r.left), double(r.bottom - r.top)}};
        g.target_wid = helper.id();
        return overlay::Dim{g, animate};
    }

    // One Dim beneath the helper, then waits until its active overlay sits directly beneath
    // it at `alpha`, with the checks that follow an overlay's first show over. Wine lifts a
    // layered window once after its first show, a moment later that a busy machine can put
    // after the fade's end: the host puts it back by itself, without a second Dim, and only
    // the end of those checks says the lift has been dealt with.
    bool dim_and_settle(const HelperWindow& helper, int alpha) {
        run(dim_beneath(helper));
        return wait_until(
            [&] {
                if (!show_checks_over()) return false;
                HWND below = visible_below(helper.hwnd());
                return below && class_of(below) == testing::kOverlayClass && alpha_of(below) == alpha;
            },
            10s);
    }

    // Every overlay's checks after its first show have ended.
    bool show_checks_over() const {
        int started = 0, ended = 0;
        for (const auto& r : logs_.records()) {
            if (r.message.starts_with("overlay show checks: ")) ++started;
            if (r.message.starts_with("overlay show checks done: ")) ++ended;
        }
        return ended >= started;
    }

    testing::LogCapture logs_;  // before the host: it outlives the host's last line
    std::unique_ptr<OverlayHost> host_;
    std::optional<core::engine::EngineReceiver> receiver_;
    std::function<void()> before_record_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> applied_;
};

TEST_F(OverlayWin, EnumerationGivesTheScreenAsThePrimaryDisplay) {
    const auto displays = enumerate_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].id, R"(\\.\DISPLAY1)");
    EXPECT_TRUE(displays[0].is_primary);
    EXPECT_DOUBLE_EQ(displays[0].scale_factor, 1.0);
    EXPECT_EQ(displays[0].frame, (DisplayFrame{0, 0, double(GetSystemMetrics(SM_CXSCREEN)),
                                              double(GetSystemMetrics(SM_CYSCREEN))}));
    EXPECT_EQ(displays[0].name, std::nullopt);
}

TEST_F(OverlayWin, TheActiveOverlayLiesDirectlyBeneathTheTargetAtItsAlpha) {
    HelperWindow helper({100, 100, 400, 300}, kWhite);
    ASSERT_NE(helper.id(), 0u);
    start();
    configure({0, 0, 0});
    const auto overlays = own_overlays();
    ASSERT_EQ(overlays.size(), 2u);
    for (HWND h : overlays) {
        EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE) & 0x080800A0, 0x080800A0);
        EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & WS_POPUP, WS_POPUP);
        EXPECT_FALSE(IsWindowVisible(h));  // not shown before the first Dim
        EXPECT_EQ(alpha_of(h), 0);
    }

    run(overlay::SetFadeDuration{60});
    run(overlay::SetIntensity{60});
    ASSERT_TRUE(dim_and_settle(helper, 153)) << "overlay not beneath the helper at alpha 153";
    const HWND active = visible_below(helper.hwnd());
    // The other window of the pair is at alpha 0.
    int spare_alphas = 0;
    for (HWND h : own_overlays())
        if (h != active) spare_alphas += alpha_of(h);
    EXPECT_EQ(spare_alphas, 0);

    // Hide without animation reads 0 at once.
    run(overlay::Hide{false});
    for (HWND h : own_overlays()) EXPECT_EQ(alpha_of(h), 0);
    // The active window stays shown at alpha 0: overlays are faded out, never hidden.
    EXPECT_EQ(visible_below(helper.hwnd()), active);
}

TEST_F(OverlayWin, RaiseWindowsBringsTheHelperToTheTop) {
    HelperWindow below({50, 50, 300, 200}, kRed);
    HelperWindow above({200, 120, 300, 200}, kWhite);
    ASSERT_NE(below.id(), 0u);
    ASSERT_NE(above.id(), 0u);
    ASSERT_TRUE(above.front());
    start();
    configure({0, 0, 0});
    run(overlay::SetFadeDuration{1});
    ASSERT_TRUE(dim_and_settle(above, alpha_of_percent(40)));
    ASSERT_NE(visible_z_order().front(), below.hwnd());

    run(overlay::RaiseWindows{{below.id()}});
    ASSERT_TRUE(wait_until([&] { return visible_z_order().front() == below.hwnd(); }, 5s))
        << "the raised window is not at the top";
}

// Exempt windows above the overlays: each is placed directly beneath the focused window, so
// they end between the overlays and the focused window in the order they had; a topmost one
// is left where it is and keeps its topmost state.
TEST_F(OverlayWin, ExemptWindowsEndBetweenTheOverlaysAndTheFocusedWindowInTheirOrder) {
    HelperWindow low({40, 40, 300, 200}, kRed);
    HelperWindow high({120, 90, 300, 200}, kRed);
    HelperWindow focused({240, 160, 300, 200}, kWhite);
    HelperWindow topmost({600, 60, 200, 150}, kRed, L"OverlayTestHelper",
                         beside_this_program(L"overlay_helper_window.exe"), WS_EX_TOPMOST);
    for (const HelperWindow* w : {&low, &high, &focused, &topmost}) ASSERT_NE(w->id(), 0u);
    ASSERT_TRUE(low.front());
    ASSERT_TRUE(high.front());
    ASSERT_TRUE(focused.front());
    start();
    configure({0, 0, 0});
    run(overlay::SetFadeDuration{1});

    const auto index_of = [](HWND h) {
        const auto order = visible_z_order();
        return std::find(order.begin(), order.end(), h) - order.begin();
    };
    overlay::Dim dim = dim_beneath(focused);
    dim.geometry->raise_ids = {low.id(), high.id(), topmost.id()};  // lowest first
    // One Dim: should Wine lift the new overlay over the windows once after its first show,
    // the overlay goes back beneath them by itself.
    run(dim);
    const bool placed = wait_until(
        [&] {
            HWND under_low = visible_below(low.hwnd());
            return visible_below(focused.hwnd()) == high.hwnd() && visible_below(high.hwnd()) == low.hwnd() &&
                   under_low && class_of(under_low) == testing::kOverlayClass;
        },
        10s);
    ASSERT_TRUE(placed) << "focused " << index_of(focused.hwnd()) << ", high " << index_of(high.hwnd()) << ", low "
                        << index_of(low.hwnd());
    EXPECT_TRUE(GetWindowLongPtrW(topmost.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_LT(index_of(topmost.hwnd()), index_of(focused.hwnd()));
}

TEST_F(OverlayWin, AColourChangeRepaintsTheOverlays) {
    HelperWindow helper({100, 100, 300, 200}, kWhite);
    start();
    configure({0, 0, 0});
    run(overlay::SetFadeDuration{1});
    ASSERT_TRUE(dim_and_settle(helper, alpha_of_percent(40)));
    auto pixel = [](HWND h) {
        HDC dc = GetDC(h);
        const COLORREF c = GetPixel(dc, 5, 5);
        ReleaseDC(h, dc);
        return c;
    };
    // Only a window that was shown has a surface to read; the spare one was never shown.
    auto shown = [] {
        std::vector<HWND> out;
        for (HWND h : own_overlays())
            if (IsWindowVisible(h)) out.push_back(h);
        return out;
    };
    ASSERT_FALSE(shown().empty());
    for (HWND h : shown()) EXPECT_EQ(pixel(h), RGB(0, 0, 0));

    configure({255, 0, 0});
    for (HWND h : shown()) EXPECT_EQ(pixel(h), RGB(255, 0, 0));
}

// Signalled by a thread timer of the host thread (see host_timers_passed).
std::atomic<bool> g_fence_fired{false};
void CALLBACK fence_timer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_fence_fired = true;
}

TEST_F(OverlayWin, TwoDisplayChanges50msApartGiveOneImmediateAndOneTrailingDisplaysChanged) {
    // Each enumeration with the tick count of its run and the creation time of the message
    // the host thread was handling (the posted display change, or its own timer's message).
    struct Run {
        DWORD at;
        DWORD message_time;
    };
    std::mutex runs_mutex;
    std::vector<Run> runs;
    OverlayHostOptions options;
    options.enumerate = [&] {
        std::lock_guard lock(runs_mutex);
        runs.push_back({GetTickCount(), static_cast<DWORD>(GetMessageTime())});
        return enumerate_displays();
    };
    start(std::move(options));  // no ConfigureDisplays: no overlay window exists, the listener hears it alone
    const HWND listener = reinterpret_cast<HWND>(host_->listener_window());
    ASSERT_NE(listener, nullptr);
    EXPECT_FALSE(IsWindowVisible(listener));

    const DWORD first_posted = GetTickCount();
    ASSERT_TRUE(PostMessageW(listener, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)));
    const auto first_sent = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(50ms);  // the spacing under test, not a wait for a result
    const DWORD second_posted = GetTickCount();
    ASSERT_TRUE(PostMessageW(listener, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)));

    auto first = receiver_->recv_for(5s);
    ASSERT_TRUE(first);
    auto* changed = std::get_if<core::engine::message::DisplaysChanged>(&*first);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->displays, enumerate_displays());
    // Acted on at once: the first run handled the first change's own message (made before the
    // second was posted), not a timer's, however late a loaded machine let the host run.
    {
        std::lock_guard lock(runs_mutex);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_GE(runs[0].message_time, first_posted);
        EXPECT_LT(runs[0].message_time, second_posted) << "the first change was not acted on at once";
    }

    auto second = receiver_->recv_for(5s);
    ASSERT_TRUE(second) << "the refused change got no trailing re-enumeration";
    EXPECT_TRUE(std::holds_alternative<core::engine::message::DisplaysChanged>(*second));
    // The gate opens 200 ms after the first run, which came after first_sent. Measured from the
    // post, not from the first message's receipt, which a loaded machine can delay.
    EXPECT_GE(std::chrono::steady_clock::now() - first_sent, 180ms) << "the trailing run did not wait for the gate";
    DWORD trailing_at = 0;
    {
        std::lock_guard lock(runs_mutex);
        ASSERT_EQ(runs.size(), 2u);
        trailing_at = runs[1].at;
        EXPECT_GE(runs[1].at - runs[0].at, 190u) << "the trailing run did not wait for the gate";
        EXPECT_GE(runs[1].message_time, second_posted) << "the trailing run handled an earlier message";
    }

    // No second trailing run: a timer of the host thread set to expire after any the trailing
    // run could have armed (the gate's interval) fires after such a timer would have, since the
    // host hands out expired timers in their order. Only then does the silence count.
    g_fence_fired = false;
    const DWORD wait_for = 2 * static_cast<DWORD>(DisplayChangeGate::kInterval.count());
    const DWORD since = GetTickCount() - trailing_at;
    const UINT fence_delay = since < wait_for ? wait_for - since : 1;
    before_record_ = [&, armed = false]() mutable {
        if (armed) return;
        armed = true;
        SetTimer(nullptr, 0, fence_delay, fence_timer);
    };
    run(overlay::SetFadeDuration{1});
    ASSERT_TRUE(wait_until([] { return g_fence_fired.load(); }, 10s)) << "the host thread's timer did not fire";
    EXPECT_FALSE(receiver_->try_recv()) << "more than one trailing re-enumeration";
}

TEST_F(OverlayWin, CommandsQueuedBeforeTheHostWindowExistsRunInTheirOrder) {
    OverlayHandle queue;
    std::vector<std::string> expected;
    for (std::uint8_t i = 1; i <= 10; ++i) {
        send_overlay_command(queue, overlay::SetIntensity{i});
        expected.push_back(describe(overlay::SetIntensity{i}));
    }
    OverlayHostOptions options;
    options.queue = queue;
    start(std::move(options));
    ASSERT_TRUE(wait_applied(10));
    EXPECT_EQ(applied(), expected);

    // Ten more in quick succession, however many wake-ups they take.
    for (std::uint32_t ms = 1; ms <= 10; ++ms) {
        send_overlay_command(host_->handle(), overlay::SetFadeDuration{ms});
        expected.push_back(describe(overlay::SetFadeDuration{ms}));
    }
    ASSERT_TRUE(wait_applied(20));
    EXPECT_EQ(applied(), expected);
}

TEST_F(OverlayWin, SendingNeverWaitsForTheHostsWork) {
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    before_record_ = [&] {
        std::unique_lock lock(gate_mutex);
        gate_cv.wait(lock, [&] { return open; });
    };
    start();
    send_overlay_command(host_->handle(), overlay::SetIntensity{1});  // the host now blocks in it

    std::atomic<bool> sent{false};
    std::thread sender([&] {
        for (std::uint8_t i = 0; i < 50; ++i) send_overlay_command(host_->handle(), overlay::SetIntensity{i});
        sent = true;
    });
    const bool returned = wait_until([&] { return sent.load(); }, 5s);
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    sender.join();
    EXPECT_TRUE(returned) << "send_overlay_command waited for the busy host";
    EXPECT_TRUE(wait_applied(51));
}

}  // namespace
}  // namespace dunmora::platform::windows
