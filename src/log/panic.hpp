// Program faults and the fault log "panic.log".
//
// A fault is an exception that no code of the program handles: one that reaches the top of a
// thread started through run_guarded/spawn_guarded (that thread ends, the others go on),
// one that reaches std::terminate (the process ends), or a system fault such as an access
// violation (Windows; the process ends). Each appends one block to "panic.log" in the logs
// folder given to install_panic_hook:
//
//   "\n=== PANIC at {time} ===\nLocation: {file:line:column}\nMessage: {text}\nBacktrace:\n{frames}\n"
//
// The settings window's error reports go to the same file as "=== FRONTEND ERROR at" blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#if defined(__GLIBCXX__) && !defined(_WIN32)
#include <cxxabi.h>
#endif

#include "util/expected.hpp"
#include "util/stack_trim.hpp"

namespace dunmora::log {

inline constexpr const char* kPanicLogName = "panic.log";
// The longest front-end error text kept in one entry; the rest is cut and its size noted.
inline constexpr std::size_t kFrontendErrorMaxBytes = 16 * 1024;
// "panic.log" stays within this size: an entry that would take it above makes the file keep
// only its newest entries that fit in half of it, and the new entry follows them. A fault that
// ends the process only appends its entry; the next append or the next start makes the room.
inline constexpr std::uint64_t kPanicLogMaxBytes = 1024 * 1024;

// A fault raised on purpose by panic(): it knows where it was raised and the backtrace there.
class Panic : public std::runtime_error {
public:
    Panic(const std::string& message, std::source_location where, std::string backtrace)
        : std::runtime_error(message), where_(where), backtrace_(std::move(backtrace)) {}
    const std::source_location& where() const noexcept { return where_; }
    const std::string& backtrace() const noexcept { return backtrace_; }

private:
    std::source_location where_;
    std::string backtrace_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// What a fault block says about one fault.
struct PanicInfo {
    std::optional<std::string> location;  // "file:line:column"; "unknown" when absent
    std::optional<std::string> message;   // "Unknown panic message" when absent
    std::string backtrace;
};

// A caught exception as a fault: a Panic gives its location and backtrace; a std::exception
// its what(); a thrown std::string or C string its text; anything else no message. Without a
// backtrace of its own, the calling thread's current one is taken.
PanicInfo describe_exception(std::exception_ptr error) noexcept;

// The block texts; `time` is the local time "%Y-%m-%d %H:%M:%S%.3f".
std::string format_panic_entry(std::string_view time, const PanicInfo& info);
// The report is cut to kFrontendErrorMaxBytes (at a character boundary, with a note of the
// bytes cut) and every non-empty line of it is indented by two spaces, so that a report can
// never pass for a block header of its own.
std::string format_frontend_error_entry(std::string_view time, std::string_view error);
std::string panic_time_now();

// Remembers the logs folder (only the first call's folder counts) and installs the fault
// handlers: std::terminate's (the earlier handler runs after the block is written) and, on
// Windows, the unhandled-exception filter. The first call also brings a "panic.log" above
// kPanicLogMaxBytes back within it.
void install_panic_hook(const std::filesystem::path& logs_dir);
bool panic_hook_installed() noexcept;

// The remembered logs folder, or "./logs" before install_panic_hook.
std::filesystem::path panic_log_folder();

// Appends `text` to "panic.log", creating the folder and the file when missing; the older
// entries make room first when the file would grow above kPanicLogMaxBytes. Appends and the
// rotations of every thread take one lock, so that entries written at the same moment are
// all kept.
util::Status append_panic_log(std::string_view text);

// How long a fault that ends the process waits for another thread's append or rotation of
// "panic.log" (twice at most: for the file, then for a rotation's replacing of it).
inline constexpr std::chrono::seconds kCrashWriteWait{2};

// The append of a fault that ends the process (std::terminate, a system fault): the entry is
// only appended, whatever the file's size (the next ordinary append or the next start makes
// room), after another thread's append or rotation. When that one holds the file longer
// than kCrashWriteWait, the entry is appended beside it, and is kept whatever step a rotation
// under way is at: one that has not yet decided to replace the file leaves it as it is rather
// than replace it with what it read before; one that is replacing it (however long that
// takes) gets the entry in its new file too; and when the file at the path turns out to be
// another than the one written to, the entry is written into that one as well.
void append_panic_log_on_crash(std::string_view text) noexcept;

// The steps at which tests hold a rotation of "panic.log", or a crash's append beside one.
enum class PanicLogStep {
    RotationMeasured,   // the rotation has taken the file's size
    RotationWritten,    // its new content is on disk; it has not yet asked to replace the file
    RotationReplacing,  // it may replace the file and is about to (it holds the replacing lock)
    CrashWrittenBeside, // a crash's append that could not wait for a rotation's replacing
                        // has written its entry into the file at the path
};

// Called at each of those steps, on the thread that takes it. Set while no append runs;
// empty: none.
void set_panic_log_step_hook(std::function<void(PanicLogStep)> hook);

// Appends a front-end error block; the error text is the system's message of a failure.
util::Status log_frontend_error(std::string_view error);

// Writes the fault block of an exception caught at the top of a thread (once the hook is
// installed) and the usual "thread '...' panicked at" note to standard error.
void report_panic(std::exception_ptr error, std::string_view thread_name) noexcept;

// Runs `body`; an exception that leaves it is reported as a fault and ends only this call.
// Meant for the top of every thread the program starts.
template <class F>
void run_guarded(std::string_view thread_name, F&& body) {
    try {
        std::forward<F>(body)();
    }
#if defined(__GLIBCXX__) && !defined(_WIN32)
    catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind to its end
    }
#endif
    catch (...) {
        report_panic(std::current_exception(), thread_name);
    }
}

// A new thread whose body runs under run_guarded.
template <class F>
std::thread spawn_guarded(std::string thread_name, F body) {
    return std::thread([name = std::move(thread_name), body = std::move(body)]() mutable {
        util::trim_current_stack();
        run_guarded(name, body);
    });
}

}  // namespace dunmora::log
