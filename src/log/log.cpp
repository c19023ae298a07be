#include "log/log.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace dunmora::log {
namespace {

struct Sinks {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, Sink>> list;
    std::size_t next_id = 1;
};

Sinks& sinks() {
    static Sinks instance;
    return instance;
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::size_t add_sink(Sink sink) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    const auto id = s.next_id++;
    s.list.emplace_back(id, std::move(sink));
    return id;
}

void remove_sink(std::size_t id) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.list, [id](const auto& entry) { return entry.first == id; });
}

void write(Level level, std::string_view target, std::string message) {
    const Record record{level, std::string(target), std::move(message)};
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    for (const auto& [id, sink] : s.list) sink(record);
}

}  // namespace dunmora::log
