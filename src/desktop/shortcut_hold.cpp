/*
 * Keeps one map entry for each held shortcut id: a press adds it and a poll erases it once its key
 * is up, so that the next press counts as new.
 */
#include "desktop/shortcut_hold.hpp"

namespace dunmora::desktop {

bool ShortcutHold::press(int id, std::uint32_t key) {
    return held_.emplace(id, key).second;
}

std::vector<int> ShortcutHold::poll(const std::function<bool(std::uint32_t key)>& key_down) {
    std::vector<int> released;
    for (auto it = held_.begin(); it != held_.end();) {
        if (key_down(it->second)) {
            ++it;
        } else {
            released.push_back(it->first);
            it = held_.erase(it);
        }
    }
    return released;
}

}  // namespace dunmora::desktop
