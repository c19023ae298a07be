// Top-level windows seen from a test program under Wine: classes, the visible stacking, the
// overlays and their alphas, keys sent to the desktop, and the X stacking a screenshot needs.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dunmora::testing {

inline constexpr const char* kOverlayClass = "DunmoraOverlay";

inline std::string class_of(HWND h) {
    char name[128] = {};
    GetClassNameA(h, name, 127);
    return name;
}

// The visible top-level windows, topmost first.
inline std::vector<HWND> visible_top_down() {
    std::vector<HWND> out;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT))
        if (IsWindowVisible(h)) out.push_back(h);
    return out;
}

// The visible window directly beneath `above` among the visible ones; nullptr when none.
inline HWND visible_below(HWND above) {
    const auto order = visible_top_down();
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        if (order[i] == above) return order[i + 1];
    return nullptr;
}

// The overlay windows, topmost first: every process's, or only this one's (shown or not).
inline std::vector<HWND> overlay_windows(bool own_only) {
    std::vector<HWND> out;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if ((!own_only || pid == GetCurrentProcessId()) && class_of(h) == kOverlayClass) out.push_back(h);
    }
    return out;
}

// A layered window's alpha; -1 when it has none.
inline int alpha_of(HWND hwnd) {
    BYTE alpha = 0;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags) || !(flags & LWA_ALPHA)) return -1;
    return alpha;
}

// The highest alpha among the visible overlays; -1 when none is shown.
inline int highest_overlay_alpha(bool own_only) {
    int best = -1;
    for (HWND h : overlay_windows(own_only))
        if (IsWindowVisible(h)) best = std::max(best, alpha_of(h));
    return best;
}

// A key press or release through the desktop's input queue; false when it was not taken.
inline bool send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &input, sizeof(INPUT)) == 1;
}

// Prints the visible top-level windows, bottom first, as "XID CLASS X Y W H", where XID is
// the X window Wine shows each one in (windows without one are left out).
inline int print_z_order() {
    const auto windows = visible_top_down();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto xid = reinterpret_cast<std::uintptr_t>(GetPropA(*it, "__wine_x11_whole_window"));
        if (!xid) continue;
        RECT r{};
        GetWindowRect(*it, &r);
        std::printf("0x%llx %s %ld %ld %ld %ld\n", static_cast<unsigned long long>(xid), class_of(*it).c_str(), r.left,
                    r.top, r.right - r.left, r.bottom - r.top);
    }
    return 0;
}

}  // namespace dunmora::testing
