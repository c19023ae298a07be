/*
 * Answers icon requests from a mutex-guarded map and asks the source for the names that map cannot
 * answer. A request first sorts its names into answered and missing under the lock, then fetches
 * window owners with the lock released, and finally takes it again to extract and store each
 * missing icon.
 */
#include "platform/icon_memory.hpp"

#include <algorithm>

namespace dunmora::platform {

// A found icon never expires. With a retry time of 60 s, a failure 59 s old still answers and one
// exactly 60 s old does not.
bool IconMemory::answers(const Entry& entry, Clock::time_point now) const {
    return entry.png.has_value() || now - entry.looked_up < retry_after_;
}

IconMap IconMemory::extract(const std::vector<std::string>& names, IconSource& source) {
    IconMap result;
    std::vector<std::string> missing;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        for (const auto& name : names) {
            if (result.contains(name)) continue;
            auto found = entries_.find(name);
            if (found != entries_.end() && answers(found->second, now))
                result.emplace(name, found->second.png);
            else if (std::find(missing.begin(), missing.end(), name) == missing.end())
                missing.push_back(name);
        }
    }
    if (missing.empty()) return result;

    const auto owners = source.window_owners();
    std::lock_guard lock(mutex_);
    for (const auto& name : missing) {
        // Another call may have found it meanwhile.
        const auto now = now_();
        auto found = entries_.find(name);
        // Only a found icon is reused here; a failure stored meanwhile does not stop this lookup.
        if (found != entries_.end() && found->second.png) {
            result.emplace(name, found->second.png);
            continue;
        }
        std::optional<std::string> png;
        if (auto owner = owners.find(name); owner != owners.end()) png = source.icon_png(owner->second);
        // `png` is copied into the memory before the next line moves it into the result.
        entries_.insert_or_assign(name, Entry{png, now});
        result.insert_or_assign(name, std::move(png));
    }
    return result;
}

void IconMemory::remember(const std::string& name, std::string png) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(name, Entry{std::move(png), now_()});
}

}  // namespace dunmora::platform
