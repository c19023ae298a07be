/*
 * Scans a short fixed list for a whole-name match; foreground.cpp uses the answer to drop shell
 * windows from the candidates and to report a shell window in front by its class.
 */
#include "platform/focus.hpp"

#include "util/text.hpp"

namespace dunmora::platform {

bool is_system_ui_name(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "Dock",           "WindowServer",           "ControlCenter", "Control Center",
        "NotificationCenter", "Notification Center", "SystemUIServer", "Shell_TrayWnd",
        "Shell_SecondaryTrayWnd", "DV2ControlHost",  "Progman",       "WorkerW",
    };
    for (auto known : kNames)
        if (util::equals_ignore_ascii_case(name, known)) return true;
    return false;
}

}  // namespace dunmora::platform
