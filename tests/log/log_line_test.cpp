/*
 * Checks how a log record becomes one line of text and how that line reaches the sinks. The first
 * tests call the formatter directly with a fixed time, so whole lines can be compared. The sink
 * tests send records through the program-wide logging functions into standard output, a file and a
 * callback, then compare what each received. The file tests drive the size-limited log file on its
 * own in a temporary folder. Sinks are shared by the whole process, so each test removes the ones
 * it added, and the last test relies on finding none.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>

#include "log/log.hpp"
#include "log/sinks.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace dunmora {
namespace {

using std::chrono::system_clock;
using namespace std::string_literals;

// The instant at which the local clock reads the given date and time.
system_clock::time_point local_instant(int year, int month, int day, int hour, int minute, int second,
                                       int microseconds) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: August 2026 is stored as 126 and 7.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies on that date.
    // With 0, a summer date could come out an hour off in zones that have it.
    tm.tm_isdst = -1;
    // mktime yields whole seconds, so the fraction is added afterwards. Because the instant is
    // built from local time, the expected texts hold in whatever time zone the tests run.
    return system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(microseconds);
}

TEST(LogLine, EngineRecordIsWrittenByteForByte) {
    const log::Record record{log::Level::Info, "dunmora_lib::core::engine", "hello",
                             local_instant(2026, 8, 16, 12, 3, 46, 123456)};
    EXPECT_EQ(log::format_log_line(record), "[2026-08-16 12:03:46.123456][INFO][dunmora_lib::core::engine] hello");
}

TEST(LogLine, EveryLevelInCapitalsAndFractionPaddedToSixDigits) {
    // Seven microseconds must print as .000007; without zero padding it would read as .7, a
    // different time.
    const auto at = local_instant(2025, 1, 2, 3, 4, 5, 7);
    const struct {
        log::Level level;
        const char* expected;
    } cases[] = {
        {log::Level::Error, "[2025-01-02 03:04:05.000007][ERROR][t] m"},
        {log::Level::Warn, "[2025-01-02 03:04:05.000007][WARN][t] m"},
        {log::Level::Info, "[2025-01-02 03:04:05.000007][INFO][t] m"},
        {log::Level::Debug, "[2025-01-02 03:04:05.000007][DEBUG][t] m"},
        {log::Level::Trace, "[2025-01-02 03:04:05.000007][TRACE][t] m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::format_log_line(log::Record{c.level, "t", "m", at}), c.expected);
    }
}

TEST(LogLine, AppendsToTheOutputAndKeepsPrintableTextUnchanged) {
    // Text already in the string shows that this overload adds to its output argument instead of
    // clearing it.
    std::string out = "earlier|";
    // Brackets, braces, backslashes, quotes and multi-byte UTF-8 characters pass through as they
    // are; a backslash is not doubled.
    log::format_log_line(out, log::Record{log::Level::Warn, "x::y", "a [b] {c} C:\\d\\e \"回声\" ü",
                                          local_instant(2024, 2, 29, 23, 59, 59, 999999)});
    EXPECT_EQ(out, "earlier|[2024-02-29 23:59:59.999999][WARN][x::y] a [b] {c} C:\\d\\e \"回声\" ü");
}

// Outside text in a record cannot end the line or start one that looks like another record.
TEST(LogLine, ControlCharactersInTargetAndMessageAreEscaped) {
    const auto at = local_instant(2026, 3, 1, 10, 0, 0, 0);
    const struct {
        // Held as std::string so that the case with an embedded zero byte keeps what follows it;
        // that literal needs its s suffix, since conversion from a plain char pointer would stop
        // at the zero.
        std::string text;
        const char* expected;
    } cases[] = {
        {"line\n[2026-03-01 10:00:00.000000][ERROR][dunmora_lib::forged] x", "line\\n[2026-03-01 10:00:00.000000][ERROR][dunmora_lib::forged] x"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"nul\0bell\a esc\x1b[31m del\x7f"s, "nul\\x00bell\\x07 esc\\x1b[31m del\\x7f"},
        {"next\xc2\x85line \xe2\x80\xa8sep\xe2\x80\xa9par \xc2\x9f", "next\\u0085line \\u2028sep\\u2029par \\u009f"},
        // Neighbours of the escaped ranges stay as they are, and so do bytes that are not UTF-8.
        {"\xc2\xa0nbsp \xe2\x80\xa7 \xe2\x80\xaa \xc2 \xff", "\xc2\xa0nbsp \xe2\x80\xa7 \xe2\x80\xaa \xc2 \xff"},
        {"\xe2\x80", "\xe2\x80"},
    };
    for (const auto& c : cases) {
        const auto line = log::format_log_line(log::Record{log::Level::Info, "t", c.text, at});
        EXPECT_EQ(line, std::string("[2026-03-01 10:00:00.000000][INFO][t] ") + c.expected);
    }
    // The target is escaped like the message, but only its line feed changes: the brackets around
    // it stay.
    const auto line = log::format_log_line(log::Record{log::Level::Info, "a]\n[b", "m", at});
    EXPECT_EQ(line, "[2026-03-01 10:00:00.000000][INFO][a]\\n[b] m");
}

// The file, standard output and the web console's line all carry a forged record as one line.
TEST(LogSinks, EveryOutputWritesAForgedRecordAsOneLine) {
    testing::TempDir dir;
    const auto file = dir.path() / "logs" / log::kLogFileName;
    std::vector<std::string> console;
    std::mutex console_mutex;
    ::testing::internal::CaptureStdout();
    // Added once the capture has begun and removed before the captured text is fetched, so the
    // record's whole output falls within the capture.
    const auto stdout_id = log::add_stdout_sink();
    const auto file_id = log::add_file_sink(file);
    ASSERT_TRUE(file_id) << file_id.error();
    // The callback refers to this test's local variables, so it must be removed before they go out
    // of scope. It keeps only records with this test's target, which leaves out anything other
    // threads log.
    const auto console_id = log::add_line_sink([&](const log::Record& record, const std::string& line) {
        std::lock_guard lock(console_mutex);
        if (record.target == "dunmora_lib::forge_test") console.push_back(line);
    });
    log::info("dunmora_lib::forge_test", "profile \"x\r\n[2026-01-01 00:00:00.000000][ERROR][dunmora_lib::core::engine] owned\"");
    log::remove_sink(stdout_id);
    log::remove_sink(*file_id);
    log::remove_sink(console_id);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The time of the record is not known in advance, so the comparison starts at the bracket that
    // closes it.
    const std::string tail =
        "][INFO][dunmora_lib::forge_test] profile \"x\\r\\n[2026-01-01 00:00:00.000000][ERROR][dunmora_lib::core::engine] owned\"";
    ASSERT_EQ(console.size(), 1u);
    EXPECT_TRUE(console[0].ends_with(tail)) << console[0];
    EXPECT_EQ(console[0].find_first_of("\r\n"), std::string::npos);
    const std::string written = testing::read_text(file);
    // The callback gets the line without its line feed, while the other two outputs end it with
    // one. Searching for the callback's line plus a line feed shows that all three carry the same
    // text, time included.
    for (const std::string* output : {&printed, &written}) {
        EXPECT_NE(output->find(console[0] + "\n"), std::string::npos) << *output;
        // The forged header may appear inside the line, but never at the start of one.
        EXPECT_EQ(output->find("\n[2026-01-01"), std::string::npos) << *output;
        EXPECT_EQ(output->find('\r'), std::string::npos) << *output;
    }
}

// A debug record reaches none of the program's outputs; an info record reaches all three.
TEST(LogSinks, DebugReachesNoOutputAndInfoReachesAll) {
    testing::TempDir dir;
    const auto file = dir.path() / "logs" / log::kLogFileName;
    std::vector<std::string> console;
    std::mutex console_mutex;
    ::testing::internal::CaptureStdout();
    const auto stdout_id = log::add_stdout_sink();
    const auto file_id = log::add_file_sink(file);
    ASSERT_TRUE(file_id) << file_id.error();
    const auto console_id = log::add_line_sink([&](const log::Record& record, const std::string& line) {
        std::lock_guard lock(console_mutex);
        if (record.target == "dunmora_lib::sinks_test") console.push_back(line);
    });

    log::debug("dunmora_lib::sinks_test", "not for anyone");
    log::trace("dunmora_lib::sinks_test", "not for anyone either");
    log::info("dunmora_lib::sinks_test", "for everyone");

    log::remove_sink(stdout_id);
    log::remove_sink(*file_id);
    log::remove_sink(console_id);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    const std::string suffix = "][INFO][dunmora_lib::sinks_test] for everyone";
    // A single entry also shows that neither the debug nor the trace record reached the callback.
    ASSERT_EQ(console.size(), 1u);
    EXPECT_TRUE(console[0].ends_with(suffix)) << console[0];
    // Other threads of the test program may log meanwhile; the record's own line is what counts.
    const std::string written = testing::read_text(file);
    for (const std::string* output : {&printed, &written}) {
        EXPECT_NE(output->find(console[0] + "\n"), std::string::npos) << *output;
        // This text is also the beginning of the trace message, so one search rules out both
        // records.
        EXPECT_EQ(output->find("not for anyone"), std::string::npos) << *output;
    }
}

TEST(LogFile, AppendsToWhatIsThere) {
    testing::TempDir dir;
    const auto path = dir.path() / "dunmora.log";
    testing::write_text(path, "old line\n");
    auto file = log::RotatingLogFile::open(path);
    ASSERT_TRUE(file) << file.error();
    (*file)->write_line("new line");
    // Read while the log file is still open, so a line has to be visible to other readers as soon
    // as write_line returns.
    EXPECT_EQ(testing::read_text(path), "old line\nnew line\n");
}

// One file is kept: a line that would take the file past its limit starts it anew.
TEST(LogFile, StartsAnewAtTheSizeLimitAndKeepsOneFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "dunmora.log";
    auto opened = log::RotatingLogFile::open(path, 40);
    ASSERT_TRUE(opened) << opened.error();
    // The first dereference takes the value out of the checked result, the second follows the
    // pointer it holds.
    auto& file = **opened;
    file.write_line("0123456789");  // 11 bytes
    file.write_line("0123456789");  // 22
    file.write_line("0123456789");  // 33
    EXPECT_EQ(std::filesystem::file_size(path), 33u);
    file.write_line("abcdefghij");  // 44 would pass 40: the file starts again
    EXPECT_EQ(testing::read_text(path), "abcdefghij\n");
    file.write_line(std::string(60, 'x'));  // longer than the limit alone: written whole after a restart
    EXPECT_EQ(testing::read_text(path), std::string(60, 'x') + "\n");
    // The file holds 61 bytes, already past the limit, so even this 5-byte line starts it anew.
    file.write_line("tail");
    EXPECT_EQ(testing::read_text(path), "tail\n");
    // An old log kept under another name would raise this count to 2.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(LogFile, TheProgramsFileIsLimitedTo40000Bytes) {
    testing::TempDir dir;
    // None of these folders exist yet; open has to create them.
    const auto path = dir.path() / "made" / "on" / "demand" / log::kLogFileName;
    auto opened = log::RotatingLogFile::open(path);
    ASSERT_TRUE(opened) << opened.error();
    const std::string line(99, 'y');  // 100 bytes with its line feed
    for (int i = 0; i < 400; ++i) (*opened)->write_line(line);
    // The limit is inclusive: 400 lines of 100 bytes fill it exactly without a restart. One more
    // would make 40100, so the file starts again with that line alone.
    EXPECT_EQ(std::filesystem::file_size(path), 40000u);
    (*opened)->write_line(line);
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

TEST(LogSinks, EnabledFollowsTheMostVerboseSinkAndWriteSkipsLevelsNoSinkTakes) {
    const log::Level all[] = {log::Level::Error, log::Level::Warn, log::Level::Info, log::Level::Debug,
                              log::Level::Trace};
    auto enabled_levels = [&] {
        std::string out;
        for (auto level : all)
            if (log::enabled(level)) out += std::string(out.empty() ? "" : ",") + log::level_name(level);
        return out;
    };
    // Holds only if every test that ran earlier in this process removed its sinks.
    EXPECT_EQ(enabled_levels(), "");

    std::vector<std::string> warn_sink;
    const auto warn_id = log::add_sink([&](const log::Record& r) { warn_sink.push_back(r.message); }, log::Level::Warn);
    EXPECT_EQ(enabled_levels(), "ERROR,WARN");
    // The callback does nothing, since only the sink's level matters here: it raises what is
    // enabled until it is removed.
    const auto debug_id = log::add_sink([](const log::Record&) {}, log::Level::Debug);
    EXPECT_EQ(enabled_levels(), "ERROR,WARN,INFO,DEBUG");
    log::remove_sink(debug_id);
    EXPECT_EQ(enabled_levels(), "ERROR,WARN");

    log::info("t", "not taken");
    log::warn("t", "taken");
    EXPECT_EQ(warn_sink, (std::vector<std::string>{"taken"}));
    log::remove_sink(warn_id);
    EXPECT_EQ(enabled_levels(), "");
}

}  // namespace
}  // namespace dunmora
