// The program's icon in the notification area with its one menu. The platform shows the
// menu when the icon is clicked and reports the chosen item's id on the UI thread.
#pragma once

#include <functional>
#include <string>

#include "desktop/menu.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop {

using MenuClickHandler = std::function<void(const std::string& item_id)>;

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Puts the icon into the notification area with this menu; later clicks on menu items
    // go to `on_click`. Fails when the system refuses the icon.
    virtual util::Status add(Menu menu, MenuClickHandler on_click) = 0;
    // Replaces the menu shown from now on. Safe from any thread; never waits for the UI
    // thread.
    virtual void set_menu(Menu menu) = 0;
};

}  // namespace dunmora::desktop
