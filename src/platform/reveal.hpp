// Hold-to-reveal: deciding from the modifier setting and the keys' state whether the reveal
// modifier is held, and reporting each change of that state a single time.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace dunmora::platform {

enum class ModifierKey { Control, Shift, Alt };

// The keys' asynchronous state (on Windows: GetAsyncKeyState's high bit).
class KeyStateReader {
public:
    virtual ~KeyStateReader() = default;
    virtual bool is_down(ModifierKey key) const = 0;
};

// "Ctrl+Shift": Control and then Shift down; "Ctrl+Alt": Control and then Alt down; the
// second key is read only when Control is down. Any other text (also "Custom", "On", "Off"
// and other letter cases) is not held, and no key is read.
bool modifier_held(std::string_view modifier, const KeyStateReader& keys);

// The state last reported to the engine.
class RevealState {
public:
    // The new state when it differs from the last one reported, else nothing.
    std::optional<bool> update(bool held) {
        const bool before = held_.exchange(held);
        if (before == held) return std::nullopt;
        return held;
    }
    bool held() const { return held_.load(); }

private:
    std::atomic<bool> held_{false};
};

}  // namespace dunmora::platform
