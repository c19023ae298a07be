// Which pressed shortcuts are still held. The system reports a shortcut's press only; its
// release is found by looking at the key's state until the key is up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace dunmora::desktop {

class ShortcutHold {
public:
    // A press of shortcut `id` whose key is `key` (a virtual-key code). True when it is a
    // new press to report; false while the same shortcut is still held (key repeat).
    bool press(int id, std::uint32_t key);
    // The ids whose key is no longer down, in id order; they are no longer held.
    std::vector<int> poll(const std::function<bool(std::uint32_t key)>& key_down);
    // Nothing is held any more (the shortcuts were removed); no releases are reported.
    void clear() { held_.clear(); }
    bool any_held() const { return !held_.empty(); }

private:
    std::map<int, std::uint32_t> held_;
};

}  // namespace dunmora::desktop
