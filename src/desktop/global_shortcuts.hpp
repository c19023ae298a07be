// System-wide keyboard shortcuts. A registered shortcut reports its press and, once the key
// is let go, its release; both arrive on the UI thread.
#pragma once

#include <functional>
#include <string>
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

// The service where the desktop could not give one: every registration is refused with the
// reason, as the system refuses a shortcut, and there is never anything to remove.
class UnavailableShortcuts final : public GlobalShortcuts {
public:
    explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
    util::Status register_shortcut(std::string_view, ShortcutHandler) override { return util::fail(reason_); }
    util::Status unregister_all() override { return {}; }

private:
    std::string reason_;
};

}  // namespace dunmora::desktop
