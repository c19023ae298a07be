// The temp clean-up, the log retention and the updater clean-up, on folders whose files are
// back-dated.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desktop/paths.hpp"
#include "infra/log_retention.hpp"
#include "infra/temp_cleanup.hpp"
#include "infra/updater_clean.hpp"
#include "log/log.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/links.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/local_time.hpp"
#include "util/path.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs three clean-up jobs on throwaway folders: stale temporary files, stale logs and updater
// leftovers. A test writes its files, moves their times into the past, calls the job, and then
// compares what is left on disk with the returned count or the captured log lines. Ages sit
// closely on both sides of each limit (23 and 25 hours for temporary files, 29 and 31 minutes for
// logs), so a shifted limit shows at once. A log capture has to exist before the job it observes.
// The periodic forms run on a background thread, so their tests poll for the effect.
constexpr std::chrono::seconds kHour{3600};
constexpr std::chrono::seconds kMinute{60};

using testing::make_directory_link;
using testing::make_file_link;

// Folders cannot be back-dated everywhere (the Windows runtime's file-time call takes files
// only); a folder's age does not matter to these jobs, which never remove one.
void try_back_date(const fs::path& path, std::chrono::seconds age) {
    // The error_code overload reports a failure without throwing. The result is ignored on
    // purpose: where a folder's time cannot be set, the test goes on with a fresh folder and its
    // expectations still hold.
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age, ec);
}

// symlink_status looks at the link itself. Plain fs::exists would follow it, so a link whose
// target had been deleted would count as absent, and the link tests could not tell a removed link
// from a removed target.
bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// Keeps the records of one log target, in the order they were written, so that lines from other
// parts of the program do not disturb the counts. A record becomes its level name, a space and the
// message, such as "INFO [TempCleanup] ...".
std::vector<std::string> lines_of(const testing::LogCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
        if (r.target == target) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
    return out;
}

using testing::eventually;

std::string text(const fs::path& p) { return util::path_to_utf8(p); }

TEST(TempCleanup, StaleFilesWithThePrefixesGo) {
    testing::TempDir dir;
    const auto d = dir.path();
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool removed;
    } files[] = {
        {"export_1.json", 25 * kHour, true},
        {"screenshot_1.png", 25 * kHour, true},
        {"export_2.json", 23 * kHour, false},
        {"Export_3.json", 25 * kHour, false},         // the prefix is case-sensitive
        {"report_export_1.json", 25 * kHour, false},  // and must start the name
        {"other.txt", 25 * kHour, false},
    };
    // The age is set after the content, since writing a file sets its time to now.
    for (const auto& f : files) {
        testing::write_text(d / f.name, f.name);
        testing::back_date(d / f.name, f.age);
    }
    // The folder's name carries a prefix, but it is no file. Its content must survive too, which
    // the check on inside.txt shows.
    fs::create_directories(d / "export_old");
    testing::write_text(d / "export_old" / "inside.txt", "x");
    try_back_date(d / "export_old", 48 * kHour);

    testing::LogCapture capture;
    // Of the six files two qualify, export_1.json and screenshot_1.png: right prefix, at the very
    // start, and 25 hours old. export_2.json has the prefix but is two hours younger.
    EXPECT_EQ(infra::cleanup_stale_files(d, {"screenshot_", "export_"}), 2u);
    for (const auto& f : files) EXPECT_EQ(present(d / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::exists(d / "export_old" / "inside.txt"));

    auto lines = lines_of(capture, "dunmora_lib::infra::temp_cleanup");
    // Two removals and one summary make three lines. Just the first two are sorted below: "DEBUG"
    // sorts before "INFO", so sorting all three would hide a summary written too early.
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.begin() + 2);  // listing order is the system's
    EXPECT_EQ(lines[0], "DEBUG [TempCleanup] Removed stale file: " + text(d / "export_1.json"));
    EXPECT_EQ(lines[1], "DEBUG [TempCleanup] Removed stale file: " + text(d / "screenshot_1.png"));
    EXPECT_EQ(lines[2], "INFO [TempCleanup] Removed 2 stale file(s) from " + text(d));
}

// A link is judged by its target's age and removed as a link; the target stays.
TEST(TempCleanup, StaleLinkIsRemovedWithoutItsTarget) {
    testing::TempDir dir;
    const auto target = dir.path() / "elsewhere" / "important.json";
    testing::write_text(target, "keep me");
    testing::back_date(target, 30 * kHour);
    const auto temp = dir.path() / "temp";
    // The links are made straight into this folder, so it has to exist first.
    fs::create_directories(temp);
    DUNMORA_LINK_OR_SKIP(make_file_link(target, temp / "export_link.json"));
    DUNMORA_LINK_OR_SKIP(make_directory_link(dir.path() / "elsewhere", temp / "export_folder_link"));

    // Both links were made a moment ago while the file's target is 30 hours old. A count of 1
    // therefore shows that the target's time decided, and that the folder link was not counted.
    EXPECT_EQ(infra::cleanup_stale_files(temp, {"export_"}), 1u);
    EXPECT_FALSE(present(temp / "export_link.json"));
    EXPECT_TRUE(present(temp / "export_folder_link"));  // a link to a folder is no regular file
    EXPECT_EQ(testing::read_text(target), "keep me");
}

TEST(TempCleanup, NothingIsWrittenForEmptyOrMissingFolders) {
    testing::TempDir dir;
    testing::write_text(dir.path() / "export_new.json", "fresh");
    testing::LogCapture capture;
    EXPECT_EQ(infra::cleanup_stale_files(dir.path(), {"export_"}), 0u);
    // A missing folder counts as nothing to do: the answer is 0, without an exception. The check
    // below covers both calls, so neither a summary of zero files nor a warning may be logged.
    EXPECT_EQ(infra::cleanup_stale_files(dir.path() / "missing", {"export_"}), 0u);
    EXPECT_TRUE(lines_of(capture, "dunmora_lib::infra::temp_cleanup").empty());
}

TEST(TempCleanup, ProgramTempAndApplicationTmpFolders) {
    testing::TempDir dir;
    // The first path is the base of "com.dunmora.app" and the third the base of "dunmora", as the
    // two folders built below show. The clean-up has to derive the same ones from these paths.
    const desktop::FixedPaths paths(dir.path() / "roaming", dir.path() / "local", dir.path() / "systemp");
    const auto program_temp = dir.path() / "systemp" / "dunmora";
    const auto app_tmp = dir.path() / "roaming" / "com.dunmora.app" / "tmp";
    // All five files are equally old, so what separates the removed from the kept is the folder
    // and the prefix, not the age.
    for (const auto& p : {program_temp / "screenshot_1.png", program_temp / "export_1.json", app_tmp / "screenshot_1.png",
                          app_tmp / "export_1.json", dir.path() / "systemp" / "export_outside.json"}) {
        testing::write_text(p, "x");
        testing::back_date(p, 25 * kHour);
    }
    infra::clean_temp_dir(paths);
    infra::clean_app_tmp(paths);
    EXPECT_FALSE(present(program_temp / "screenshot_1.png"));
    EXPECT_FALSE(present(program_temp / "export_1.json"));
    EXPECT_TRUE(present(app_tmp / "screenshot_1.png"));  // only "export_" files go there
    EXPECT_FALSE(present(app_tmp / "export_1.json"));
    EXPECT_TRUE(present(dir.path() / "systemp" / "export_outside.json"));  // not the program's folder

    // With no folder resolved, both calls must simply return. There is no expectation after them:
    // an exception would fail the test.
    const desktop::FixedPaths nothing(std::nullopt, std::nullopt, std::nullopt);
    infra::clean_temp_dir(nothing);
    infra::clean_app_tmp(nothing);
}

TEST(TempCleanup, PeriodicThreadSleepsThenCleans) {
    testing::TempDir dir;
    // The paths are shared because nothing here stops the thread, which may still be running when
    // the test's locals are gone.
    auto paths = std::make_shared<const desktop::FixedPaths>(dir.path() / "roaming", std::nullopt, dir.path() / "systemp");
    const auto stale = dir.path() / "systemp" / "dunmora" / "export_1.json";
    const auto app_stale = dir.path() / "roaming" / "com.dunmora.app" / "tmp" / "export_2.json";
    testing::LogCapture capture;
    infra::spawn_temp_cleanup_thread(paths, 50ms);
    // The start line is awaited before the files are made. That way their removal has to come from
    // a pass after the start.
    ASSERT_TRUE(eventually([&] { return !lines_of(capture, "dunmora_lib::infra::temp_cleanup").empty(); }));
    EXPECT_EQ(lines_of(capture, "dunmora_lib::infra::temp_cleanup")[0],
              "INFO [TempCleanup] Periodic cleanup thread started (interval: 24h)");
    // Files made after the thread started are swept by a later pass.
    for (const auto& p : {stale, app_stale}) {
        testing::write_text(p, "x");
        // A pass may fall between the write and this call. It then sees a fresh file and leaves
        // it, and a later pass takes it, which is why the check below polls.
        testing::back_date(p, 25 * kHour);
    }
    EXPECT_TRUE(eventually([&] { return !present(stale) && !present(app_stale); }));
}

TEST(LogRetention, StaleLogsGoButPanicLogAndOtherFilesStay) {
    testing::TempDir dir;
    const auto d = dir.path();
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool removed;
    } files[] = {
        {"old.log", 31 * kMinute, true},
        {"dunmora.log", 90 * kMinute, true},
        {"recent.log", 29 * kMinute, false},
        {"panic.log", 31 * kMinute, false},  // the fault record stays for the export
        {"a.LOG", 31 * kMinute, false},
        {"a.log.1", 31 * kMinute, false},
        {"logs_20250101_120000.zip", 48 * kHour, false},
        {"notes.txt", 48 * kHour, false},
    };
    for (const auto& f : files) {
        testing::write_text(d / f.name, f.name);
        testing::back_date(d / f.name, f.age);
    }
    fs::create_directories(d / "folder.log");
    try_back_date(d / "folder.log", 48 * kHour);

    testing::LogCapture capture;
    // old.log (31 minutes) and dunmora.log (90 minutes) go. The suffix ".log" must end the name in
    // lower case, so a.LOG and a.log.1 stay at the same age, and panic.log is spared by its name.
    EXPECT_EQ(infra::clean_old_logs(d), 2u);
    for (const auto& f : files) EXPECT_EQ(present(d / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_directory(d / "folder.log"));

    auto lines = lines_of(capture, "dunmora_lib::infra::log_retention");
    ASSERT_EQ(lines.size(), 3u);
    // The summary is left out of the sort: "Removed 2" sorts before "Removed stale", so sorting
    // all three lines would move it to the front.
    std::sort(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines[0], "INFO [LogRetention] Removed stale log: " + text(d / "dunmora.log"));
    EXPECT_EQ(lines[1], "INFO [LogRetention] Removed stale log: " + text(d / "old.log"));
    EXPECT_EQ(lines[2], "INFO [LogRetention] Removed 2 stale log(s) from " + text(d));

    EXPECT_EQ(infra::clean_old_logs(d / "missing"), 0u);
}

TEST(LogRetention, StaleLinkIsRemovedWithoutItsTarget) {
    testing::TempDir dir;
    const auto target = dir.path() / "elsewhere" / "records.log";
    testing::write_text(target, "keep me");
    testing::back_date(target, 2 * kHour);
    const auto logs = dir.path() / "logs";
    fs::create_directories(logs);
    DUNMORA_LINK_OR_SKIP(make_file_link(target, logs / "linked.log"));
    EXPECT_EQ(infra::clean_old_logs(logs), 1u);
    EXPECT_FALSE(present(logs / "linked.log"));
    EXPECT_EQ(testing::read_text(target), "keep me");
}

// Without an application data folder, logs_dir is "./logs" in whatever folder the program
// was started in: the pass is skipped instead of sweeping someone else's logs.
TEST(LogRetention, SkipsAFolderThatIsNotTheProgramsOwn) {
    testing::TempDir dir;
    testing::write_text(dir.path() / "logs" / "someone-elses.log", "theirs");
    testing::back_date(dir.path() / "logs" / "someone-elses.log", 5 * kHour);
    // The working folder is what "./logs" resolves against. Declared after dir, this object is
    // destroyed before it, so its end comes while the folder still exists.
    testing::CurrentFolder in(dir.path());
    const desktop::FixedPaths unresolved(std::nullopt, std::nullopt, std::nullopt);
    // nullopt means that the pass was skipped, which is not the same as 0, a pass that found
    // nothing stale. The file is five hours old, so a pass over this folder would have removed it.
    EXPECT_EQ(infra::log_retention_pass(unresolved), std::nullopt);
    EXPECT_TRUE(present(dir.path() / "logs" / "someone-elses.log"));

    const desktop::FixedPaths own(dir.path() / "roaming", std::nullopt, std::nullopt);
    const auto stale = dir.path() / "roaming" / "com.dunmora.app" / "logs" / "x.log";
    testing::write_text(stale, "x");
    testing::back_date(stale, 5 * kHour);
    EXPECT_EQ(infra::log_retention_pass(own), 1u);
    EXPECT_FALSE(present(stale));
}

TEST(LogRetention, PeriodicThreadSweepsAgain) {
    testing::TempDir dir;
    auto paths = std::make_shared<const desktop::FixedPaths>(dir.path() / "roaming", std::nullopt, std::nullopt);
    const auto logs = dir.path() / "roaming" / "com.dunmora.app" / "logs";
    infra::spawn_log_retention_thread(paths, 50ms);
    // The second round is the point of the test: a thread that swept just once would pass round 0
    // and leave the file of round 1. Waiting for the removal keeps the rounds apart.
    for (int round = 0; round < 2; ++round) {
        testing::write_text(logs / "stale.log", "x");
        testing::back_date(logs / "stale.log", 2 * kHour);
        EXPECT_TRUE(eventually([&] { return !present(logs / "stale.log"); })) << "round " << round;
    }
}

TEST(UpdaterClean, NameTest) {
    const struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {"dunmora-updater-old", true}, {"dunmora_updater.exe", true}, {"dunmoraupdater", true},
        {"dunmora-updater-20261215", false},  // today's
        {"dunmora-updater-20261215-x", false}, {"Dunmora-updater", false}, {"dunmora-Updater", false},
        {"my-dunmora-updater", false}, {"dunmora", false}, {"dunmora-setup", false}, {"updater-dunmora", false},
    };
    // The date is handed in as text, so the table does not depend on the clock. A name has to
    // start with "dunmora" and contain "updater", both in lower case, and today's date spares it
    // even with "-x" behind it.
    for (const auto& c : cases) EXPECT_EQ(infra::is_updater_leftover(c.name, "20261215"), c.leftover) << c.name;
}

TEST(UpdaterClean, RemovesLeftoversButNotTodaysOrOthers) {
    testing::TempDir dir;
    const auto temp = dir.path();
    // Taken once and used for both the file name and the call, so that midnight passing in between
    // cannot make the two differ.
    const std::string today = util::format_local(std::chrono::system_clock::now(), "%Y%m%d");
    // A folder with a file and a filled subfolder: removing it takes a recursive delete.
    testing::write_text(temp / "dunmora-updater-old" / "setup.exe", "x");
    testing::write_text(temp / "dunmora-updater-old" / "sub" / "part.bin", "y");
    testing::write_text(temp / "dunmora-updater.msi", "z");
    testing::write_text(temp / ("dunmora-updater-" + today), "today");
    for (const char* keep : {"Dunmora-updater-a", "dunmora-Updater-b", "my-dunmora-updater"})
        testing::write_text(temp / keep, keep);

    testing::LogCapture capture;
    infra::clean_updater_temp(temp, today);
    EXPECT_FALSE(present(temp / "dunmora-updater-old"));
    EXPECT_FALSE(present(temp / "dunmora-updater.msi"));
    EXPECT_TRUE(present(temp / ("dunmora-updater-" + today)));
    for (const char* keep : {"Dunmora-updater-a", "dunmora-Updater-b", "my-dunmora-updater"})
        EXPECT_TRUE(present(temp / keep)) << keep;

    auto lines = lines_of(capture, "dunmora_lib::infra::updater_clean");
    // There is no summary line here, so the whole list can be sorted. "-old" comes before ".msi"
    // because '-' precedes '.' in ASCII.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"INFO updater clean: removed " + text(temp / "dunmora-updater-old"),
                                               "INFO updater clean: removed " + text(temp / "dunmora-updater.msi")}));
}

// A leftover that is a link to a folder is removed as a link: what it points to stays whole.
TEST(UpdaterClean, LinkedFolderIsNotFollowed) {
    testing::TempDir dir;
    const auto outside = dir.path() / "outside";
    testing::write_text(outside / "keep.txt", "precious");
    const auto temp = dir.path() / "temp";
    testing::write_text(temp / "dunmora-updater-real" / "link-target-inside" / "x", "x");
    DUNMORA_LINK_OR_SKIP(make_directory_link(outside, temp / "dunmora-updater-link"));
    // The second link lies inside a real leftover folder, so the recursive delete meets it on its
    // way down and has to remove it without entering it.
    DUNMORA_LINK_OR_SKIP(make_directory_link(outside, temp / "dunmora-updater-real" / "nested-link"));

    // No name here contains this date, so nothing is spared as today's.
    infra::clean_updater_temp(temp, "20000101");
    EXPECT_FALSE(present(temp / "dunmora-updater-link"));
    EXPECT_FALSE(present(temp / "dunmora-updater-real"));
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "precious");
}

TEST(UpdaterClean, UnreadableTempFolderIsAWarning) {
    testing::TempDir dir;
    testing::LogCapture capture;
    infra::clean_updater_temp(dir.path() / "missing", "20000101");
    const auto lines = lines_of(capture, "dunmora_lib::infra::updater_clean");
    ASSERT_EQ(lines.size(), 1u);
    // Just the beginning is compared, since the reason after the colon is the system's own text
    // and differs between platforms.
    EXPECT_TRUE(lines[0].starts_with("WARN updater clean: failed to read temp dir " + text(dir.path() / "missing") + ": "))
        << lines[0];
}

}  // namespace
}  // namespace dunmora
