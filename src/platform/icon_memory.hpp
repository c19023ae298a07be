// The icons of running programs by process name, remembered for the life of the process.
//
// A name whose icon was found keeps it. A name whose icon could not be found is answered
// "none" from memory for a while and then looked up again, so a program started later
// still gets its icon.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/focus.hpp"

namespace dunmora::platform {

inline constexpr std::chrono::seconds kIconRetryAfter{60};

using IconMap = std::map<std::string, std::optional<std::string>>;  // name -> PNG bytes

// Where icons come from: the owners of the top-level windows and one process's icon.
class IconSource {
public:
    virtual ~IconSource() = default;
    // Process name -> the process of the topmost window of that name.
    virtual std::unordered_map<std::string, ProcessId> window_owners() = 0;
    // The process's icon as a PNG file; none when it cannot be extracted.
    virtual std::optional<std::string> icon_png(ProcessId pid) = 0;
};

// The extraction with its memory, as the icon lookup of the settings window uses it.
class AppIconProvider {
public:
    virtual ~AppIconProvider() = default;
    // A PNG or none for every distinct requested name.
    virtual IconMap extract_app_icons(const std::vector<std::string>& names) = 0;
    // Stores a PNG found elsewhere (the disk cache) in the memory.
    virtual void remember_icon(const std::string& name, std::string png) = 0;
};

class IconMemory {
public:
    using Clock = std::chrono::steady_clock;

    explicit IconMemory(std::function<Clock::time_point()> now = Clock::now,
                        Clock::duration retry_after = kIconRetryAfter)
        : now_(std::move(now)), retry_after_(retry_after) {}

    // One key for every distinct name (exact text, case kept): remembered icons and recent
    // failures from memory; the rest looked up through `source` (its window owners are
    // asked only when something is missing) and remembered. Extractions run one call at a
    // time.
    IconMap extract(const std::vector<std::string>& names, IconSource& source);

    // Stores an icon found elsewhere (the disk cache), replacing what was remembered.
    void remember(const std::string& name, std::string png);

private:
    struct Entry {
        std::optional<std::string> png;
        Clock::time_point looked_up{};
    };
    bool answers(const Entry& entry, Clock::time_point now) const;

    std::function<Clock::time_point()> now_;
    Clock::duration retry_after_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace dunmora::platform
