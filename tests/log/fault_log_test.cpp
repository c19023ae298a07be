// The fault log's texts, and appending to it before the panic hook is installed (this test
// program never installs it; panic_tests does).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "ipc/log_commands.hpp"
#include "log/panic.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;

TEST(PanicEntry, FormatWithAndWithoutLocationAndMessage) {
    log::PanicInfo full{"src/x.cpp:12:7", "x = 1", "  0: frame\n  1: frame"};
    EXPECT_EQ(log::format_panic_entry("2026-08-16 12:03:46.123", full),
              "\n=== PANIC at 2026-08-16 12:03:46.123 ===\nLocation: src/x.cpp:12:7\nMessage: x = 1\n"
              "Backtrace:\n  0: frame\n  1: frame\n");
    log::PanicInfo bare{std::nullopt, std::nullopt, "  0: frame"};
    EXPECT_EQ(log::format_panic_entry("2026-08-16 12:03:46.123", bare),
              "\n=== PANIC at 2026-08-16 12:03:46.123 ===\nLocation: unknown\nMessage: Unknown panic message\n"
              "Backtrace:\n  0: frame\n");
}

TEST(PanicEntry, MessagesOfCaughtExceptions) {
    const auto message_of = [](auto&& thrower) {
        try {
            thrower();
        } catch (...) {
            return log::describe_exception(std::current_exception()).message;
        }
        return std::optional<std::string>("nothing thrown");
    };
    EXPECT_EQ(message_of([] { throw std::runtime_error("x = 1"); }), "x = 1");
    EXPECT_EQ(message_of([] { throw std::string("a string"); }), "a string");
    EXPECT_EQ(message_of([] { throw "a constant"; }), "a constant");
    EXPECT_EQ(message_of([] { throw 42; }), std::nullopt);
    EXPECT_EQ(message_of([] { log::panic("from panic()"); }), "from panic()");
}

TEST(PanicEntry, PanicCarriesItsLocation) {
    try {
        log::panic("here");
    } catch (...) {
        const auto info = log::describe_exception(std::current_exception());
        ASSERT_TRUE(info.location.has_value());
        EXPECT_TRUE(std::regex_search(*info.location, std::regex(R"(fault_log_test\.cpp:\d+:\d+$)"))) << *info.location;
        EXPECT_FALSE(info.backtrace.empty());
    }
}

TEST(FrontendErrorEntry, WordIsKeptOnItsOwnLine) {
    EXPECT_EQ(log::format_frontend_error_entry("2026-08-16 12:03:46.123", "boom"),
              "\n=== FRONTEND ERROR at 2026-08-16 12:03:46.123 ===\n  boom\n");
}

// A report is indented line by line: whatever it holds, no line of it starts at the margin,
// so it can never pass for a panic block or a header.
TEST(FrontendErrorEntry, CannotForgeABlock) {
    const struct {
        const char* error;
        const char* body;
    } cases[] = {
        {"TypeError: x is undefined\n    at f (app.js:1:2)", "  TypeError: x is undefined\n      at f (app.js:1:2)"},
        {"a\n\n=== PANIC at 2020-01-01 00:00:00.000 ===\nLocation: x\nMessage: y",
         "  a\n\n  === PANIC at 2020-01-01 00:00:00.000 ===\n  Location: x\n  Message: y"},
        {"a\r\n=== PANIC at x ===", "  a\n  === PANIC at x ==="},
        {"a\r=== FRONTEND ERROR at x ===\r", "  a\n  === FRONTEND ERROR at x ===\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::format_frontend_error_entry("T", c.error), std::string("\n=== FRONTEND ERROR at T ===\n") + c.body + "\n")
            << c.error;
    }
}

TEST(FrontendErrorEntry, LongReportIsCutAtACharacterAndTheCutIsNoted) {
    const std::string long_text(log::kFrontendErrorMaxBytes + 1000, 'a');
    EXPECT_EQ(log::format_frontend_error_entry("T", long_text),
              "\n=== FRONTEND ERROR at T ===\n  " + std::string(log::kFrontendErrorMaxBytes, 'a') +
                  "\n[1000 more bytes of this report were cut]\n");
    // "é" is two bytes; the limit falls between them, so it goes entirely.
    const std::string split = std::string(log::kFrontendErrorMaxBytes - 1, 'b') + "\xC3\xA9" + "tail";
    EXPECT_EQ(log::format_frontend_error_entry("T", split),
              "\n=== FRONTEND ERROR at T ===\n  " + std::string(log::kFrontendErrorMaxBytes - 1, 'b') +
                  "\n[6 more bytes of this report were cut]\n");
    const std::string exact(log::kFrontendErrorMaxBytes, 'c');
    EXPECT_EQ(log::format_frontend_error_entry("T", exact), "\n=== FRONTEND ERROR at T ===\n  " + exact + "\n");
}

// Before install_panic_hook the fault log lies in "logs" under the current folder; entries are
// appended, never rewritten.
TEST(FrontendError, WithoutHookGoesToLogsUnderTheCurrentFolder) {
    testing::TempDir dir;
    testing::CurrentFolder in(dir.path());
    ASSERT_FALSE(log::panic_hook_installed());
    ASSERT_TRUE(ipc::write_frontend_error_command("boom"));
    ASSERT_TRUE(ipc::write_frontend_error_command("second"));
    const std::string text = testing::read_text(dir.path() / "logs" / "panic.log");
    const std::regex entry(R"(\n=== FRONTEND ERROR at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===\n  boom\n)"
                           R"(\n=== FRONTEND ERROR at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===\n  second\n)");
    EXPECT_TRUE(std::regex_match(text, entry)) << text;
}

TEST(FrontendError, FailureIsReportedAsTheSystemText) {
    testing::TempDir dir;
    testing::CurrentFolder in(dir.path());
    testing::write_text(dir.path() / "logs", "a file where the folder should be");
    const auto written = ipc::write_frontend_error_command("boom");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(testing::read_text(dir.path() / "logs"), "a file where the folder should be");
}

// A page that reports errors in a loop: the file stays within its bound, and what it keeps
// are the newest reports, whole, ending with the last one.
TEST(FrontendError, TheFileStaysBoundedAndKeepsTheNewestReports) {
    testing::TempDir dir;
    testing::CurrentFolder in(dir.path());
    const fs::path file = dir.path() / "logs" / "panic.log";
    const std::size_t reports = 3 * log::kPanicLogMaxBytes / log::kFrontendErrorMaxBytes;
    for (std::size_t i = 0; i < reports; ++i) {
        const std::string report = fmt::format("report {:04}\n", i) + std::string(log::kFrontendErrorMaxBytes - 12, 'x');
        ASSERT_TRUE(ipc::write_frontend_error_command(report));
        ASSERT_LE(fs::file_size(file), log::kPanicLogMaxBytes) << "after report " << i;
    }
    const std::string text = testing::read_text(file);
    EXPECT_EQ(text.rfind("\n=== FRONTEND ERROR at ", 0), 0u);
    // The reports kept are the last ones, in order, each whole.
    const std::string header = "\n=== FRONTEND ERROR at ";
    const std::string body = "\n  " + std::string(log::kFrontendErrorMaxBytes - 12, 'x') + "\n";
    std::vector<std::size_t> kept;
    for (std::size_t at = 0; at < text.size();) {
        ASSERT_EQ(text.compare(at, header.size(), header), 0) << "at " << at;
        const auto number = text.find(" ===\n  report ", at);
        ASSERT_NE(number, std::string::npos);
        kept.push_back(std::stoul(text.substr(number + 14, 4)));
        const auto end = number + 18 + body.size();
        ASSERT_EQ(text.compare(number + 18, body.size(), body), 0) << "report " << kept.back();
        at = end;
    }
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.back(), reports - 1);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1);
    EXPECT_GE(text.size(), log::kPanicLogMaxBytes / 2 - log::kFrontendErrorMaxBytes);  // the newer half stays
}

// A file already above the bound (from an older program) with no entry start in its newer
// half: only the new entry is left.
TEST(FrontendError, AnOversizedFileWithoutEntriesMakesRoom) {
    testing::TempDir dir;
    testing::CurrentFolder in(dir.path());
    const fs::path file = dir.path() / "logs" / "panic.log";
    testing::write_text(file, std::string(2 * log::kPanicLogMaxBytes, 'y'));
    ASSERT_TRUE(ipc::write_frontend_error_command("boom"));
    const std::string text = testing::read_text(file);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\n=== FRONTEND ERROR at [^\n]* ===\n  boom\n)"))) << text.size();
}

}  // namespace
}  // namespace dunmora
