/*
 * Keeps a process-wide list of sinks and passes each log record to those whose level admits it.
 * Adding or removing a sink recomputes one atomic number, the most verbose level wanted, so that a
 * record nobody takes is dropped without locking. A record that passes is stamped with the time,
 * then handed to the sinks one after another under the list's mutex. The formatting half turns a
 * record into a single line, escaping control characters in its target and message.
 */
#include "log/log.hpp"

#include <atomic>
#include <mutex>
#include <algorithm>
#include <utility>
#include <vector>

#include "util/local_time.hpp"

namespace dunmora::log {
namespace {

struct Entry {
    std::size_t id;
    Level max_level;
    Sink sink;
};

struct Sinks {
    std::mutex mutex;
    std::vector<Entry> list;
    std::size_t next_id = 1;
};

// The most verbose level any sink takes, as its number; -1 without sinks. Changed under the
// sinks' mutex only.
std::atomic<int> g_most_verbose{-1};

// The caller holds the sinks' mutex. Levels count up with verbosity: sinks at Info (2) and Debug
// (3) give 3, and an empty list gives -1, below every level, so nothing is enabled.
void update_most_verbose(const std::vector<Entry>& list) {
    int most = -1;
    for (const auto& entry : list) most = std::max(most, static_cast<int>(entry.max_level));
    g_most_verbose.store(most, std::memory_order_relaxed);
}

Sinks& sinks() {
    // Built on first use, so a sink can be added even during another unit's static initialisation.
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

std::size_t add_sink(Sink sink, Level max_level) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    const auto id = s.next_id++;
    s.list.push_back(Entry{id, max_level, std::move(sink)});
    update_most_verbose(s.list);
    return id;
}

void remove_sink(std::size_t id) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    // An unknown id removes nothing; ids are counted up, so a stale one does not hit a later sink.
    std::erase_if(s.list, [id](const Entry& entry) { return entry.id == id; });
    update_most_verbose(s.list);
}

bool enabled(Level level) noexcept {
    return static_cast<int>(level) <= g_most_verbose.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string message) {
    if (!enabled(level)) return;
    const Record record{level, std::string(target), std::move(message), std::chrono::system_clock::now()};
    auto& s = sinks();
    // Held while the sinks run, so a sink that adds or removes sinks would block on its own
    // thread's lock. The time was taken before it, so threads that race here may deliver records
    // slightly out of time order.
    std::lock_guard lock(s.mutex);
    for (const auto& entry : s.list) {
        if (level > entry.max_level) continue;
        try {
            entry.sink(record);
        } catch (...) {
            // A sink that fails loses this record; logging never fails its caller.
        }
    }
}

void append_escaped(std::string& output, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto n = text.size();
    std::size_t plain = 0;  // start of the bytes not yet copied
    auto flush = [&](std::size_t upto) { output.append(text.data() + plain, upto - plain); };
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            flush(i);
            switch (c) {
                case '\n': output += "\\n"; break;
                case '\r': output += "\\r"; break;
                case '\t': output += "\\t"; break;
                default:
                    output += "\\x";
                    output += kHex[c >> 4];
                    output += kHex[c & 0xF];
            }
            plain = i + 1;
            continue;
        }
        // U+0080..U+009F: C2 80..C2 9F. U+2028, U+2029: E2 80 A8, E2 80 A9.
        unsigned code = 0;
        std::size_t length = 0;
        if (c == 0xC2 && i + 1 < n) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                code = d;
                length = 2;
            }
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto d = static_cast<unsigned char>(text[i + 2]);
            if (d == 0xA8 || d == 0xA9) {
                // The low six bits complete the code point: A8 gives 0x28, hence 0x2028.
                code = 0x2000u | (d & 0x3Fu);
                length = 3;
            }
        }
        if (length == 0) continue;
        flush(i);
        output += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) output += kHex[(code >> shift) & 0xF];
        // The loop's own increment steps over the last byte of the sequence.
        i += length - 1;
        plain = i + 1;
    }
    flush(n);
}

void format_log_line(std::string& output, const Record& record) {
    output += '[';
    output += util::format_local(record.time, "%Y-%m-%d %H:%M:%S", 6);
    output += "][";
    output += level_name(record.level);
    output += "][";
    append_escaped(output, record.target);
    output += "] ";
    append_escaped(output, record.message);
}

std::string format_log_line(const Record& record) {
    std::string line;
    format_log_line(line, record);
    return line;
}

}  // namespace dunmora::log
