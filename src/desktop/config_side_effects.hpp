// Bringing the shell in line with a changed configuration after a successful edit:
// re-registering hotkeys, switching launch at login, rebuilding the tray menu and setting
// the display menu's check marks. The shell implements it; failures are only logged there.
#pragma once

#include "config/config_op.hpp"

namespace dunmora::desktop {

class ConfigSideEffects {
public:
    virtual ~ConfigSideEffects() = default;
    virtual void apply_config_side_effects(const config::ConfigOpOutcome& outcome) = 0;
};

}  // namespace dunmora::desktop
