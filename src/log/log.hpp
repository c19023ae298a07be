// Log records and where they go. Targets are module paths ("dunmora_lib::core::engine").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dunmora::log {

enum class Level { Error, Warn, Info, Debug, Trace };

const char* level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
    Level level;
    std::string target;
    std::string message;
};

using Sink = std::function<void(const Record&)>;

// Sinks receive every record, in the order written, from any thread.
std::size_t add_sink(Sink sink);
void remove_sink(std::size_t id);

void write(Level level, std::string_view target, std::string message);
inline void error(std::string_view target, std::string message) { write(Level::Error, target, std::move(message)); }
inline void warn(std::string_view target, std::string message) { write(Level::Warn, target, std::move(message)); }
inline void info(std::string_view target, std::string message) { write(Level::Info, target, std::move(message)); }
inline void debug(std::string_view target, std::string message) { write(Level::Debug, target, std::move(message)); }

}  // namespace dunmora::log
