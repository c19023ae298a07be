// The panic hook, installed once for this whole test program. Death tests start the program
// anew; the folder is handed to them through DUNMORA_PANIC_TEST_LOGS so that every process
// writes the same "panic.log".
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/panic.hpp"
#include "support/files.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFolderVariable = "DUNMORA_PANIC_TEST_LOGS";

fs::path g_logs;

class PanicHookEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* given = std::getenv(kFolderVariable); given && *given) {
            g_logs = given;
        } else {
            const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
            g_logs = fs::temp_directory_path() / ("dunmora-panic-test-" + std::to_string(stamp)) / "logs";
            owned_ = true;
            const std::string value = g_logs.string();
#ifdef _WIN32
            _putenv_s(kFolderVariable, value.c_str());
#else
            setenv(kFolderVariable, value.c_str(), 1);
#endif
        }
        log::install_panic_hook(g_logs);
    }
    void TearDown() override {
        if (!owned_) return;
        std::error_code ec;
        fs::remove_all(g_logs.parent_path(), ec);
    }

private:
    bool owned_ = false;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PanicHookEnvironment);

std::string panic_log() { return testing::read_text(g_logs / "panic.log"); }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// What was appended since `before`.
std::string appended_since(const std::string& before) {
    const std::string now = panic_log();
    EXPECT_TRUE(now.starts_with(before)) << "panic.log was rewritten";
    return now.substr(before.size());
}

const std::regex kBlock(R"(\n=== PANIC at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===\nLocation: ([^\n]*)\n)"
                        R"(Message: ([^\n]*)\nBacktrace:\n(  [^\n]*\n)+)");

// A thread that answers requests until told to stop: the "other thread" that must go on.
class Responder {
public:
    Responder() : thread_(log::spawn_guarded("responder", [this] { run(); })) {}
    ~Responder() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Asks for one answer and waits for it, at most 10 seconds.
    bool answers() {
        std::unique_lock lock(mutex_);
        const int wanted = ++requested_;
        cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answered_ >= wanted; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || requested_ > answered_; });
            if (stop_) return;
            answered_ = requested_;
            cv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int requested_ = 0;
    int answered_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

TEST(PanicHook, TheFirstFolderStays) {
    log::install_panic_hook(g_logs / "elsewhere");
    EXPECT_EQ(log::panic_log_folder(), g_logs);
    EXPECT_TRUE(log::panic_hook_installed());
}

TEST(PanicHook, WorkerExceptionAppendsOneBlockAndOtherThreadsGoOn) {
    Responder other;
    ASSERT_TRUE(other.answers());
    const std::string before = panic_log();
    std::atomic<bool> after_throw{false};
    log::spawn_guarded("dunmora-test-worker", [&] {
        throw std::runtime_error("x = 1");
        after_throw = true;
    }).join();
    EXPECT_FALSE(after_throw);
    const std::string added = appended_since(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added, m, kBlock)) << added;
    EXPECT_EQ(m[1].str(), "unknown");
    EXPECT_EQ(m[2].str(), "x = 1");
    EXPECT_EQ(count_of(added, "=== PANIC at "), 1u);
    EXPECT_TRUE(other.answers());
}

TEST(PanicHook, PanicNamesItsLocation) {
    const std::string before = panic_log();
    log::spawn_guarded("dunmora-test-worker", [] { log::panic("x = 1"); }).join();
    const std::string added = appended_since(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added, m, kBlock)) << added;
    EXPECT_TRUE(std::regex_search(m[1].str(), std::regex(R"(panic_test\.cpp:\d+:\d+$)"))) << m[1].str();
    EXPECT_EQ(m[2].str(), "x = 1");
}

TEST(PanicHook, NonTextPayloadIsAnUnknownMessage) {
    const std::string before = panic_log();
    log::spawn_guarded("", [] { throw 42; }).join();
    std::smatch m;
    const std::string added = appended_since(before);
    ASSERT_TRUE(std::regex_match(added, m, kBlock)) << added;
    EXPECT_EQ(m[2].str(), "Unknown panic message");
}

TEST(PanicHook, TwoPanicsAppendTwoBlocks) {
    const std::string before = panic_log();
    std::thread a = log::spawn_guarded("a", [] { throw std::runtime_error("first"); });
    std::thread b = log::spawn_guarded("b", [] { throw std::runtime_error("second"); });
    a.join();
    b.join();
    const std::string added = appended_since(before);
    EXPECT_EQ(count_of(added, "\n=== PANIC at "), 2u) << added;
    EXPECT_EQ(count_of(added, "\nMessage: first\n"), 1u);
    EXPECT_EQ(count_of(added, "\nMessage: second\n"), 1u);
}

TEST(PanicHook, FrontendErrorsShareTheFile) {
    const std::string before = panic_log();
    ASSERT_TRUE(log::log_frontend_error("boom"));
    EXPECT_TRUE(std::regex_match(appended_since(before),
                                 std::regex(R"(\n=== FRONTEND ERROR at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===\n  boom\n)")));
}

// A fault log of whole entries "\n=== PANIC at T ===\n...", numbered from 0, `bytes` long
// at most (and within one entry of it).
std::string numbered_entries(std::uint64_t bytes) {
    std::string text;
    for (int i = 0;; ++i) {
        const std::string entry = fmt::format("\n=== PANIC at T ===\nLocation: unknown\nMessage: old {:06}\nBacktrace:\n  {}\n", i,
                                              std::string(200, 'b'));
        if (text.size() + entry.size() > bytes) return text;
        text += entry;
    }
}

// Whether this process is the one a death test started: it runs the test's body again from
// its start, after this program's own start (which installs the panic hook) has run.
bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

// Takes panic.log away at the end of a test that filled it, so that the tests after it start
// from a small file.
struct RemovedAfterwards {
    ~RemovedAfterwards() {
        if (in_death_test_child()) return;
        std::error_code ec;
        fs::remove(g_logs / "panic.log", ec);
    }
};

// Faults on many threads at the same moment, in a file a few bytes below its bound: the first
// entry makes room, and every entry is kept, whole, once. (Without one lock for the appends
// and the rotation, two rotations read the same file and the last one's result drops the
// other's entry, or an append lands in the file a rotation is about to replace.)
TEST(PanicLog, FaultsAtTheSameMomentNearTheBoundAreAllKept) {
    RemovedAfterwards cleanup;
    constexpr int kThreads = 16;
    for (int round = 0; round < 3; ++round) {
        testing::write_text(g_logs / "panic.log", numbered_entries(log::kPanicLogMaxBytes - 64));
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(log::spawn_guarded("dunmora-test-fault", [&start, round, i] {
                start.arrive_and_wait();
                throw std::runtime_error(fmt::format("round {} fault {:02}", round, i));
            }));
        }
        for (auto& t : threads) t.join();
        const std::string text = panic_log();
        EXPECT_LE(text.size(), log::kPanicLogMaxBytes) << "round " << round;
        EXPECT_TRUE(text.starts_with("\n=== PANIC at ")) << "round " << round;
        for (int i = 0; i < kThreads; ++i)
            EXPECT_EQ(count_of(text, fmt::format("\nMessage: round {} fault {:02}\n", round, i)), 1u)
                << "round " << round << ", fault " << i;
        // Each new entry is whole: its header, location, message and backtrace in a row.
        EXPECT_EQ(count_of(text, "\n=== PANIC at "), count_of(text, "\nBacktrace:\n")) << "round " << round;
    }
}

// A rotation that holds the file longer than the crash path waits for it (a slow disk, a
// loaded machine), whatever step it is held at: the crash's entry, appended beside it, is
// kept, once. A rotation held before it decides to replace the file (after taking the file's
// size, or once its new content is written) then leaves the file as it is and only appends
// its own entry; one held while it replaces the file, beyond the crash's second wait (a slow
// rename), replaces it with a file that holds the entry, also when the rename is over before
// the crash's entry gets to the new file. The next append makes the room and keeps both.
// (A rotation that read the file's size before it counted the crash's appends, or that
// replaced the file once the crash had written to it, would drop the entry.)
TEST(PanicLog, ACrashEntryBesideARotationHeldBeyondTheCrashWaitIsKept) {
    using Step = log::PanicLogStep;
    struct Case {
        const char* name;
        Step held_at;
        bool released_when_written_beside;  // the rename is over before the crash goes on
        bool replaced;                      // the rotation replaces the file
        int waits;                          // the crash's waits for the rotation
    };
    const Case cases[] = {
        {"held after taking the size", Step::RotationMeasured, false, false, 1},
        {"held once its new content is written", Step::RotationWritten, false, false, 1},
        {"held while it replaces the file", Step::RotationReplacing, false, true, 2},
        {"replacing the file while the crash writes", Step::RotationReplacing, true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemovedAfterwards cleanup;
        const std::string before = numbered_entries(log::kPanicLogMaxBytes - 64);
        testing::write_text(g_logs / "panic.log", before);
        std::mutex mutex;
        std::condition_variable changed;
        bool rotating = false, crashed = false, released = false, rotation_ended = false;
        log::set_panic_log_step_hook([&](Step at) {
            std::unique_lock lock(mutex);
            if (at == c.held_at && !rotating) {
                rotating = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return crashed || released; });
            } else if (at == Step::CrashWrittenBeside && c.released_when_written_beside) {
                released = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return rotation_ended; });
            }
        });
        util::Status rotated = util::fail("not run");
        // An entry that takes the file above its bound: its append rotates.
        const std::string report = fmt::format("the rotation's entry ({}) {}", c.name, std::string(1000, 'r'));
        std::thread rotation([&] {
            rotated = log::log_frontend_error(report);
            std::lock_guard lock(mutex);
            rotation_ended = true;
            changed.notify_all();
        });
        bool held = false;
        {
            std::unique_lock lock(mutex);
            held = changed.wait_for(lock, std::chrono::seconds(10), [&] { return rotating; });
        }
        log::PanicInfo info;
        info.message = fmt::format("a crash beside a rotation {}", c.name);
        info.backtrace = "  frame\n";
        const std::string crash = log::format_panic_entry(log::panic_time_now(), info);
        const auto start = std::chrono::steady_clock::now();
        if (held) log::append_panic_log_on_crash(crash);
        const auto waited = std::chrono::steady_clock::now() - start;
        {
            std::lock_guard lock(mutex);
            crashed = true;
        }
        changed.notify_all();
        rotation.join();
        log::set_panic_log_step_hook({});
        ASSERT_TRUE(held) << "no rotation";
        EXPECT_GE(waited, c.waits * log::kCrashWriteWait) << "the crash path did not wait for the rotation";
        ASSERT_TRUE(rotated) << rotated.error();

        const std::string text = panic_log();
        EXPECT_EQ(count_of(text, crash), 1u) << "the rotation dropped the crash's entry (or it is there twice)";
        EXPECT_EQ(count_of(text, "\n  " + report + "\n"), 1u);
        const auto crash_at = text.find(crash), rotation_at = text.find("\n  " + report + "\n");
        if (c.replaced) {
            EXPECT_FALSE(text.starts_with(before)) << "the file was not replaced";
            EXPECT_LE(text.size(), log::kPanicLogMaxBytes);
            EXPECT_TRUE(text.starts_with("\n=== PANIC at T ===\n"));
            EXPECT_LT(rotation_at, crash_at);
        } else {
            EXPECT_TRUE(text.starts_with(before)) << "the file was replaced";
            EXPECT_LT(crash_at, rotation_at);
        }

        // The next append makes the room and keeps both.
        ASSERT_TRUE(log::log_frontend_error("after the rotation"));
        const std::string after = panic_log();
        EXPECT_LE(after.size(), log::kPanicLogMaxBytes);
        EXPECT_EQ(count_of(after, crash), 1u) << "the next rotation dropped the crash's entry";
        EXPECT_NE(after.find("\n  " + report + "\n"), std::string::npos);
        EXPECT_TRUE(after.ends_with("\n  after the rotation\n"));
    }
}

// A fault that ends the process (std::terminate, or on Windows a system fault through the
// unhandled-exception filter) only appends its entry, even when that takes the file above its
// bound: the rotation is the next ordinary append's, and keeps the crash's entry.
TEST(PanicLogDeathTest, TheCrashPathOnlyAppends) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RemovedAfterwards cleanup;
    struct Crash {
        const char* name;
        void (*run)();
        const char* message;  // the start of the entry's message
    };
    std::vector<Crash> crashes = {
        {"terminate", [] { std::thread([] { throw std::runtime_error("the crash path"); }).join(); }, "the crash path"},
    };
#ifdef _WIN32
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    if (std::getenv("WINECONFIGDIR") && !(overrides && std::string(overrides).find("winedbg.exe=d") != std::string::npos))
        GTEST_SKIP() << "under Wine this needs WINEDLLOVERRIDES with winedbg.exe=d";
    crashes.push_back({"system fault",
                       [] {
                           static volatile std::uintptr_t nowhere = 0;
                           *reinterpret_cast<volatile int*>(nowhere) = 1;
                       },
                       "access violation"});
#endif
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.name);
        const std::string before = numbered_entries(log::kPanicLogMaxBytes - 64);
        if (!in_death_test_child()) testing::write_text(g_logs / "panic.log", before);
        EXPECT_DEATH(crash.run(), "");
        if (in_death_test_child()) continue;  // the child of a later crash passes the earlier ones
        const std::string after = panic_log();
        ASSERT_TRUE(after.starts_with(before)) << "the crash path rewrote panic.log";
        const std::string added = after.substr(before.size());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(added, m, kBlock)) << added;
        EXPECT_TRUE(m[2].str().starts_with(crash.message)) << m[2].str();
        EXPECT_GT(after.size(), log::kPanicLogMaxBytes);

        // The next ordinary append makes the room.
        ASSERT_TRUE(log::log_frontend_error("after the crash"));
        const std::string rotated = panic_log();
        EXPECT_LE(rotated.size(), log::kPanicLogMaxBytes);
        const auto crash_at = rotated.rfind(added);
        ASSERT_NE(crash_at, std::string::npos) << "the rotation dropped the crash's entry";
        EXPECT_TRUE(std::regex_match(rotated.substr(crash_at + added.size()),
                                     std::regex(R"(\n=== FRONTEND ERROR at [^\n]* ===\n  after the crash\n)")));
    }
}

// A file that an earlier run's crash left above its bound is brought back within it at the
// program's start (here the start of the process a death test runs), newest entries kept.
TEST(PanicLogDeathTest, TheStartMakesRoomInAnOversizedFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RemovedAfterwards cleanup;
    const std::string oversized = numbered_entries(2 * log::kPanicLogMaxBytes);
    if (!in_death_test_child()) testing::write_text(g_logs / "panic.log", oversized);
    EXPECT_EXIT(std::_Exit(0), ::testing::ExitedWithCode(0), "");
    const std::string text = panic_log();
    EXPECT_LE(text.size(), log::kPanicLogMaxBytes / 2);
    EXPECT_GT(text.size(), log::kPanicLogMaxBytes / 2 - 1024);
    EXPECT_TRUE(text.starts_with("\n=== PANIC at T ===\n")) << text.substr(0, 100);
    EXPECT_TRUE(oversized.ends_with(text));
}

// An exception that leaves a thread not started through the guard reaches std::terminate: the
// block is written, then the earlier handler ends the process.
TEST(PanicHookDeathTest, TerminateWritesTheBlockFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string before = panic_log();
    EXPECT_DEATH(std::thread([] { throw std::runtime_error("reached terminate"); }).join(), "");
    const std::string added = appended_since(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added, m, kBlock)) << added;
    EXPECT_EQ(m[2].str(), "reached terminate");
}

#ifdef _WIN32
// A system fault reaches the unhandled-exception filter, which writes the block before the
// system's own handling ends the process.
TEST(PanicHookDeathTest, SystemFaultWritesABlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Under Wine the system's handling starts a debugger for the dying child, which then waits
    // for ever; tests/CMakeLists.txt runs this program with that debugger turned off.
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    if (std::getenv("WINECONFIGDIR") && !(overrides && std::string(overrides).find("winedbg.exe=d") != std::string::npos))
        GTEST_SKIP() << "under Wine this needs WINEDLLOVERRIDES with winedbg.exe=d";
    const std::string before = panic_log();
    EXPECT_DEATH(
        {
            static volatile std::uintptr_t nowhere = 0;
            *reinterpret_cast<volatile int*>(nowhere) = 1;
        },
        "");
    const std::string added = appended_since(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added, m, kBlock)) << added;
    EXPECT_TRUE(m[2].str().starts_with("access violation (exception code 0xC0000005) at address 0x")) << m[2].str();
    EXPECT_TRUE(m[2].str().ends_with(", writing address 0x0")) << m[2].str();
}
#endif

}  // namespace
}  // namespace dunmora
