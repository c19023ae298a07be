// Log records and where they go. Targets are module paths ("dunmora_lib::core::engine").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dunmora::log {

// From most to least severe; a sink set to a level takes that level and every one above it.
enum class Level { Error, Warn, Info, Debug, Trace };

const char* level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// The level of the program's own outputs (standard output, log file, web console): debug
// and trace records reach none of them.
inline constexpr Level kProgramLevel = Level::Info;

struct Record {
    Level level;
    std::string target;
    std::string message;
    std::chrono::system_clock::time_point time{};  // set by write()
};

using Sink = std::function<void(const Record&)>;

// Sinks receive the records of `max_level` and more severe, in the order written, from any
// thread, one at a time. A sink must not write log records itself.
std::size_t add_sink(Sink sink, Level max_level = Level::Trace);
void remove_sink(std::size_t id);

// True when some sink takes records of `level`: callers on hot paths ask first and build the
// message only then. One relaxed atomic load; a sink added or removed concurrently may or may
// not see the record being written at that moment.
bool enabled(Level level) noexcept;

void write(Level level, std::string_view target, std::string message);
inline void error(std::string_view target, std::string message) { write(Level::Error, target, std::move(message)); }
inline void warn(std::string_view target, std::string message) { write(Level::Warn, target, std::move(message)); }
inline void info(std::string_view target, std::string message) { write(Level::Info, target, std::move(message)); }
inline void debug(std::string_view target, std::string message) { write(Level::Debug, target, std::move(message)); }
inline void trace(std::string_view target, std::string message) { write(Level::Trace, target, std::move(message)); }

// One record as a line without its line end:
// "[" local time "%Y-%m-%d %H:%M:%S%.6f" "][" LEVEL "][" target "] " message.
// Target and message often carry outside text (profile names, links, IPC and MCP
// arguments); their control characters are written escaped (see append_escaped), so that a
// record is always one line whose time, level and target are the record's own.
void format_log_line(std::string& output, const Record& record);
std::string format_log_line(const Record& record);

// Appends `text` with its control characters escaped: line feed, carriage return and tab as
// the two characters `\n`, `\r`, `\t`, the other C0 controls and DEL as `\xHH`, the C1
// controls and the line and paragraph separators U+2028/U+2029 as `\uHHHH` (lower-case hex).
// Everything else, backslashes and ill-formed UTF-8 included, is kept as it is.
void append_escaped(std::string& output, std::string_view text);

}  // namespace dunmora::log
