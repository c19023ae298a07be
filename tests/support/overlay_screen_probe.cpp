// The overlay host in a program of its own, for the screenshot and display-scale checks.
//
//   overlay_screen_probe displays
//       one line a display: "ID X Y WIDTH HEIGHT PRIMARY SCALE"
//   overlay_screen_probe dim TARGET_ID PERCENT RRGGBB
//       overlays of that colour and intensity on every display, stacked beneath the window
//       TARGET_ID; prints "ready" once the active overlay lies directly beneath the target at
//       its full alpha (or "failed" after 20 s), then keeps them until the end of its input
//   overlay_screen_probe zorder
//       the visible top-level windows, bottom first, as "XID CLASS X Y W H", where XID is
//       the X window Wine shows each one in (windows without one are left out)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/messages.hpp"
#include "platform/overlay.hpp"
#include "platform/overlay_host.hpp"
#include "platform/windows/displays.hpp"
#include "platform/windows/overlay_host.hpp"
#include "support/window_listing.hpp"

namespace {

using namespace dunmora;
using namespace std::chrono_literals;

using dunmora::testing::class_of;
using dunmora::testing::visible_top_down;

int print_displays() {
    for (const auto& d : platform::windows::enumerate_displays())
        std::printf("%s %.3f %.3f %.3f %.3f %d %.3f\n", d.id.c_str(), d.frame.x, d.frame.y, d.frame.width,
                    d.frame.height, d.is_primary ? 1 : 0, d.scale_factor);
    return 0;
}

int dim(platform::WindowId target, int percent, unsigned long rgb) {
    auto [sender, receiver] = util::make_channel<core::engine::EngineMessage>();
    auto host = platform::windows::OverlayHost::start(sender);
    if (!host->wait_ready(10s)) {
        std::printf("failed\n");
        return 1;
    }
    const platform::Rgb color{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                              static_cast<std::uint8_t>(rgb)};
    const auto displays = platform::windows::enumerate_displays();
    std::vector<platform::DisplayOverlayConfig> settings;
    for (const auto& d : displays) settings.push_back({d, std::nullopt, color});
    const double scale = displays.empty() ? 1.0 : displays.front().scale_factor;

    const auto& queue = host->handle();
    platform::send_overlay_command(queue, platform::overlay::ConfigureDisplays{settings});
    platform::send_overlay_command(queue, platform::overlay::SetFadeDuration{100});
    platform::send_overlay_command(queue, platform::overlay::SetIntensity{static_cast<std::uint8_t>(percent)});

    const HWND target_hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(target));
    RECT r{};
    GetWindowRect(target_hwnd, &r);
    platform::FocusGeometry g;
    g.holes = {{r.left / scale, r.top / scale, (r.right - r.left) / scale, (r.bottom - r.top) / scale}};
    g.target_wid = target;
    const int alpha = platform::alpha_of_percent(static_cast<std::uint8_t>(percent));

    // One Dim, then a wait until the overlay lies beneath the target at its alpha (Wine lifts
    // a layered window once after its first show; the host puts it back by itself).
    platform::send_overlay_command(queue, platform::overlay::Dim{g, true});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);  // one poll interval
        const auto order = visible_top_down();
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            if (order[i] != target_hwnd) continue;
            BYTE a = 0;
            DWORD pid = 0;
            GetWindowThreadProcessId(order[i + 1], &pid);
            settled = pid == GetCurrentProcessId() && class_of(order[i + 1]) == "DunmoraOverlay" &&
                      GetLayeredWindowAttributes(order[i + 1], nullptr, &a, nullptr) && a == alpha;
        }
    }
    std::printf(settled ? "ready\n" : "failed\n");
    std::fflush(stdout);

    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    host->stop();
    return settled ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::windows::declare_dpi_awareness();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "displays") return print_displays();
    if (mode == "zorder") return dunmora::testing::print_z_order();
    if (mode == "dim" && argc > 4)
        return dim(static_cast<platform::WindowId>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                   std::strtoul(argv[4], nullptr, 16));
    std::fprintf(stderr, "usage: overlay_screen_probe displays | zorder | dim TARGET_ID PERCENT RRGGBB\n");
    return 2;
}
