#include "log/panic.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "desktop/fault.hpp"
#include "desktop/file_output.hpp"
#include "desktop/files.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace dunmora::log {
namespace {

namespace fs = std::filesystem;

// Set a single time by install_panic_hook; read without a lock once the flag is seen.
std::once_flag g_folder_once;
const fs::path* g_folder = nullptr;
std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

std::string location_text(const std::source_location& where) {
    return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

// Every append to "panic.log" and every rotation of it hold this lock, so that an entry can
// neither be written into a file that a rotation is about to replace nor be read by two
// rotations at once. The thread that holds it is noted: a fault raised while that thread
// writes must not wait for itself.
std::timed_mutex g_file_mutex;
std::atomic<std::thread::id> g_file_owner{};

// The crash path's appends made without that lock (another thread held it beyond the
// crash's wait, a rotation flushing a slow disk, say), counted as they begin and end. A
// rotation reads the counts before it takes the file's size, and replaces the file only when
// none was under way then and none began since; it checks and renames holding
// g_replace_mutex, which such an append holds while it writes. So an entry of the crash path
// is in what the rotation read (it ended before the size was taken), or the rotation leaves
// the file as it is, or the entry goes into the file that replaced it.
// An append that cannot take g_replace_mutex either (a rotation holds it through a rename
// slower than the crash's wait) may meet a rotation that has passed its check: it writes the
// entry into the file at the path, then into the rotation's new file under its temporary
// name, and once more into the file at the path when that is neither of the two (the rename
// was over before the new file could take the entry).
std::timed_mutex g_replace_mutex;
std::atomic<std::uint64_t> g_unlocked_begun{0};
std::atomic<std::uint64_t> g_unlocked_ended{0};

// Called at the steps tests hold (set_panic_log_step_hook).
std::function<void(PanicLogStep)> g_step_hook;

void step(PanicLogStep at) {
    if (g_step_hook) g_step_hook(at);
}

class FileLock {
public:
    FileLock() {
        g_file_mutex.lock();
        g_file_owner.store(std::this_thread::get_id());
    }
    ~FileLock() {
        g_file_owner.store(std::thread::id());
        g_file_mutex.unlock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
};

void append_ignoring_errors(const std::string& text) noexcept {
    try {
        (void)append_panic_log(text);
    } catch (...) {
    }
}

void on_terminate() noexcept {
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        try {
            const auto error = std::current_exception();
            PanicInfo info = error ? describe_exception(error) : PanicInfo{};
            if (!error) {
                info.message = "std::terminate called without an active exception";
                info.backtrace = desktop::capture_backtrace(1);
            }
            append_panic_log_on_crash(format_panic_entry(panic_time_now(), info));
        } catch (...) {
        }
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void on_system_fault(const std::string& description) noexcept {
    try {
        PanicInfo info;
        info.message = description;
        info.backtrace = desktop::capture_backtrace(2);
        append_panic_log_on_crash(format_panic_entry(panic_time_now(), info));
    } catch (...) {
    }
}

// The lines of `text`, split at "\r\n", "\n" or a lone "\r".
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size()) {
            f(text.substr(start));
            break;
        }
        if (text[i] == '\n' || text[i] == '\r') {
            f(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
}

// The newest whole entries of the fault log at `path` (of `size` bytes) that fit in `budget`
// bytes: its last `budget` bytes from the first entry start among them. An entry starts with
// an empty line and "=== "; a file without one there keeps nothing.
std::string newest_entries(const fs::path& path, std::uint64_t size, std::uint64_t budget) {
    if (budget == 0) return {};
    const std::uint64_t from = size > budget ? size - budget : 0;
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(from))) return {};
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(in.gcount()));
    const auto start = tail.find("\n=== ");
    if (start == std::string::npos) return {};
    return tail.substr(start);
}

// Under the lock: appends `text`, first making room when the file would grow above
// kPanicLogMaxBytes with it (or is above already, after a crash's entry): the file then keeps
// only its newest entries that fit in half the bound, less the text. An empty text only makes
// room. A crash's entry written beside the rotation (without the lock) makes the rotation
// leave the file as it is; the text is then only appended.
util::Status append_making_room(const fs::path& path, std::string_view text) {
    // The counts before the size: an append beside this one that ends before the size is taken
    // is within the size, and one that has not ended by then is counted as under way. Ended
    // first: an append counted as begun after this is counted as ended after it too.
    const std::uint64_t ended = g_unlocked_ended.load();
    const std::uint64_t begun = g_unlocked_begun.load();
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec || size + text.size() <= kPanicLogMaxBytes) {
        if (text.empty()) return {};
        return desktop::append_to_file(path, text);
    }
    step(PanicLogStep::RotationMeasured);
    const std::uint64_t half = kPanicLogMaxBytes / 2;
    std::string kept = newest_entries(path, size, text.size() < half ? half - text.size() : 0);
    kept += text;
    std::unique_lock<std::timed_mutex> gate(g_replace_mutex, std::defer_lock);
    auto replaced = desktop::write_file_atomically_if(path, kept, [&] {
        step(PanicLogStep::RotationWritten);
        gate.lock();
        const bool may = ended == begun && g_unlocked_begun.load() == begun;
        if (may) step(PanicLogStep::RotationReplacing);
        return may;
    });
    if (!replaced) return replaced.take_error();
    if (*replaced || text.empty()) return {};
    return desktop::append_to_file(path, text);
}

// Writes `text` to the end of `file` and tells which file that is.
std::optional<desktop::FileIdentity> append_telling(util::Expected<desktop::OutputFile> file, std::string_view text) {
    if (!file || !file->write_all(text)) return std::nullopt;
    auto identity = file->identity();
    (void)file->close();
    if (!identity) return std::nullopt;
    return *identity;
}

// The crash path's append while a rotation may be replacing the file, past its check, for as
// long as its rename takes: the entry goes into the file at the path and into the rotation's
// new file while that still waits under its temporary name, so that whichever of them stays
// at the path holds it. When the file at the path is then neither of them (the rename was
// done before the new file could be written to, or the temporary file written to was a later
// rotation's, which will not replace the file), the entry is written into it as well.
void append_beside_replacing(const fs::path& path, std::string_view text) {
    const auto written_to = append_telling(desktop::OutputFile::open_append(path), text);
    step(PanicLogStep::CrashWrittenBeside);
    const auto staged_in =
        append_telling(desktop::OutputFile::open_append_existing(desktop::atomic_write_temp_path(path)), text);
    const auto now_at_path = desktop::file_identity(path);
    if (now_at_path && (*now_at_path == written_to || *now_at_path == staged_in)) return;
    (void)desktop::append_to_file(path, text);
}

}  // namespace

void panic(const std::string& message, std::source_location where) {
    throw Panic(message, where, desktop::capture_backtrace(1));
}

PanicInfo describe_exception(std::exception_ptr error) noexcept {
    PanicInfo info;
    try {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const Panic& p) {
            info.location = location_text(p.where());
            info.message = p.what();
            info.backtrace = p.backtrace();
        } catch (const std::exception& e) {
            info.message = e.what();
        } catch (const std::string& s) {
            info.message = s;
        } catch (const char* s) {
            if (s) info.message = s;
        } catch (...) {
        }
        if (info.backtrace.empty()) info.backtrace = desktop::capture_backtrace(1);
    } catch (...) {
    }
    return info;
}

std::string format_panic_entry(std::string_view time, const PanicInfo& info) {
    return fmt::format("\n=== PANIC at {} ===\nLocation: {}\nMessage: {}\nBacktrace:\n{}\n", time,
                       info.location.value_or("unknown"), info.message.value_or("Unknown panic message"),
                       info.backtrace);
}

std::string format_frontend_error_entry(std::string_view time, std::string_view error) {
    const std::string_view kept = util::utf8_prefix(error, kFrontendErrorMaxBytes);
    std::string body;
    bool first = true;
    for_each_line(kept, [&](std::string_view line) {
        if (!first) body += '\n';
        first = false;
        if (!line.empty()) {
            body += "  ";
            body += line;
        }
    });
    if (kept.size() < error.size()) body += fmt::format("\n[{} more bytes of this report were cut]", error.size() - kept.size());
    return fmt::format("\n=== FRONTEND ERROR at {} ===\n{}\n", time, body);
}

std::string panic_time_now() { return util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S", 3); }

void install_panic_hook(const fs::path& logs_dir) {
    std::call_once(g_folder_once, [&] {
        g_folder = new fs::path(logs_dir);
        g_previous_terminate = std::set_terminate(on_terminate);
        desktop::install_system_fault_filter(on_system_fault);
        g_installed.store(true, std::memory_order_release);
        // A file that an earlier run's crash left above the bound is brought back within it.
        try {
            FileLock lock;
            (void)append_making_room(*g_folder / kPanicLogName, {});
        } catch (...) {
        }
    });
}

bool panic_hook_installed() noexcept { return g_installed.load(std::memory_order_acquire); }

fs::path panic_log_folder() {
    if (panic_hook_installed()) return *g_folder;
    return fs::path(".") / "logs";
}

util::Status append_panic_log(std::string_view text) {
    const fs::path folder = panic_log_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return util::fail(util::os_error_text(ec));
    FileLock lock;
    return append_making_room(folder / kPanicLogName, text);
}

void append_panic_log_on_crash(std::string_view text) noexcept {
    try {
        const fs::path folder = panic_log_folder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path path = folder / kPanicLogName;
        // This thread's own append or rotation, cut short by the fault, never goes on.
        if (g_file_owner.load() == std::this_thread::get_id()) {
            (void)desktop::append_to_file(path, text);
            return;
        }
        if (g_file_mutex.try_lock_for(kCrashWriteWait)) {
            (void)desktop::append_to_file(path, text);
            g_file_mutex.unlock();
            return;
        }
        // Another thread holds the file beyond the wait: a rotation under way must not
        // replace the file with what it read before this entry.
        g_unlocked_begun.fetch_add(1);
        const bool gate = g_replace_mutex.try_lock_for(kCrashWriteWait);
        if (gate) {
            (void)desktop::append_to_file(path, text);
        } else {
            append_beside_replacing(path, text);
        }
        g_unlocked_ended.fetch_add(1);
        if (gate) g_replace_mutex.unlock();
    } catch (...) {
    }
}

void set_panic_log_step_hook(std::function<void(PanicLogStep)> hook) { g_step_hook = std::move(hook); }

util::Status log_frontend_error(std::string_view error) {
    return append_panic_log(format_frontend_error_entry(panic_time_now(), error));
}

void report_panic(std::exception_ptr error, std::string_view thread_name) noexcept {
    try {
        const PanicInfo info = describe_exception(error);
        if (panic_hook_installed()) append_ignoring_errors(format_panic_entry(panic_time_now(), info));
        const std::string note =
            fmt::format("thread '{}' panicked at {}:\n{}\n", thread_name.empty() ? "<unnamed>" : thread_name,
                        info.location.value_or("unknown"), info.message.value_or("Unknown panic message"));
        std::fwrite(note.data(), 1, note.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

}  // namespace dunmora::log
