/*
 * Settles the second key from the setting's text first, so one short-circuiting test serves both
 * combinations.
 */
#include "platform/reveal.hpp"

namespace dunmora::platform {

bool modifier_held(std::string_view modifier, const KeyStateReader& keys) {
    ModifierKey second;
    if (modifier == "Ctrl+Shift")
        second = ModifierKey::Shift;
    else if (modifier == "Ctrl+Alt")
        second = ModifierKey::Alt;
    else
        return false;
    return keys.is_down(ModifierKey::Control) && keys.is_down(second);
}

}  // namespace dunmora::platform
