// System-wide keyboard shortcuts. A registered shortcut reports its press and, once the key
// is let go, its release; both arrive on the UI thread.
#pragma once

#include <functional>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(ShortcutState)>;

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Registers the accelerator text (see accelerator.hpp) with its handler. Fails when the
    // text does not parse or the system does not take the shortcut.
    virtual util::Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
    // Removes every shortcut this object registered.
    virtual util::Status unregister_all() = 0;
};

}  // namespace dunmora::desktop
