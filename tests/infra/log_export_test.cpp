/*
 * Checks the export of log files into a zip archive, from the byte writer up to the command.
 * export_logs_archive collects the ".log" files of the logs folder and of an optional running-log
 * folder, and writes them into an archive named after the export time. The tests read the result
 * back with a small zip reader of their own, which follows the central directory, inflates each
 * entry with zlib and compares checksums. ZipWriter is also driven directly through an output
 * callback, which allows tests of split writes and failing output. Passing a fixed export time
 * makes names and time fields predictable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include <zlib.h>

#include "desktop/paths.hpp"
#include "infra/log_export.hpp"
#include "infra/zip_writer.hpp"
#include "ipc/log_commands.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/local_time.hpp"
#include "util/path.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// What the archive says about one entry, read back through its central directory.
struct Entry {
    std::string name;
    // The compression method from the central directory; 8 stands for deflate.
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    // For entries made on Unix, the upper 16 bits hold the file mode.
    std::uint32_t external = 0;
    // The high byte names the system whose attribute rules apply, and 3 means Unix.
    std::uint16_t made_by = 0;
    std::string data;  // inflated and checked against the CRC
};

// Reads a little-endian number of up to four bytes by starting at the highest one: the bytes 50 4b
// 05 06 become 0x06054b50. at() throws when the position is past the end, so a cut-off archive
// fails the test instead of reading stray memory.
std::uint32_t get(const std::string& z, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z.at(at + i));
    return v;
}

// Inflates one entry in a single call. The size must be the exact one from the directory, because
// the output buffer is allocated once and never grows.
std::string inflate_raw(const std::string& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream s{};
    // The negative window size selects raw deflate data, since zip entries carry no zlib header or
    // trailer.
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    // Any other result means that the data is damaged or does not fit the stated size.
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// Walks the archive as an unpacking program would: end record, central directory, then the local
// header of each entry. Format errors are recorded as test failures along the way.
std::vector<Entry> read_archive(const fs::path& path) {
    const std::string z = testing::read_text(path);
    std::vector<Entry> entries;
    EXPECT_GE(z.size(), 22u);
    // EXPECT_GE does not stop the function, and the unsigned subtraction below would wrap around
    // for a shorter file.
    if (z.size() < 22) return entries;
    // The end record has 22 bytes when no comment follows it, so its position can be calculated
    // instead of searched for.
    const std::size_t end = z.size() - 22;  // no archive comment
    EXPECT_EQ(get(z, end, 4), 0x06054b50u);
    const std::size_t count = get(z, end + 10, 2);
    // Start of the central directory, counted from the beginning of the file.
    std::size_t at = get(z, end + 16, 4);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(get(z, at, 4), 0x02014b50u);
        Entry e;
        e.made_by = static_cast<std::uint16_t>(get(z, at + 4, 2));
        e.method = static_cast<std::uint16_t>(get(z, at + 10, 2));
        e.time = static_cast<std::uint16_t>(get(z, at + 12, 2));
        e.date = static_cast<std::uint16_t>(get(z, at + 14, 2));
        const std::uint32_t crc = get(z, at + 16, 4);
        const std::size_t compressed = get(z, at + 20, 4);
        const std::size_t size = get(z, at + 24, 4);
        const std::size_t name_length = get(z, at + 28, 2);
        const std::size_t extra = get(z, at + 30, 2);
        const std::size_t comment = get(z, at + 32, 2);
        e.external = get(z, at + 38, 4);
        const std::size_t local = get(z, at + 42, 4);
        e.name = z.substr(at + 46, name_length);
        EXPECT_EQ(get(z, local, 4), 0x04034b50u);
        // The local header has 30 fixed bytes and its own name and extra lengths. Those may differ
        // from the central ones, so they are read again here.
        const std::size_t data_at = local + 30 + get(z, local + 26, 2) + get(z, local + 28, 2);
        e.data = inflate_raw(z.substr(data_at, compressed), size);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())), crc) << e.name;
        entries.push_back(std::move(e));
        // The next directory entry follows 46 fixed bytes and three fields of variable length.
        at += 46 + name_length + extra + comment;
    }
    return entries;
}

// Keeps the archive order, so comparing the result checks the sorting as well as the selection.
std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

const system_clock::time_point kExportTime = system_clock::from_time_t(1767225600 + 3 * 3600 + 25 * 60 + 9);  // 2026-01-01 03:25:09 UTC

TEST(LogExport, OnlyPanicLogGivesOneEqualEntry) {
    testing::TempDir dir;
    const auto logs = dir.path() / "logs";
    const std::string content = "\n=== PANIC at 2026-01-01 00:00:00.000 ===\nLocation: unknown\nMessage: x\nBacktrace:\n  0: f\n";
    testing::write_text(logs / "panic.log", content);
    const auto archive = infra::export_logs_archive(logs, std::nullopt, kExportTime);
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->parent_path(), logs);
    // The file name uses local time, whereas the time fields inside the archive are in UTC.
    EXPECT_EQ(archive->filename().string(), "logs_" + util::format_local(kExportTime, "%Y%m%d_%H%M%S") + ".zip");
    const auto entries = read_archive(*archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "panic.log");
    EXPECT_EQ(entries[0].data, content);
    EXPECT_EQ(entries[0].method, 8);
    // Octal 0100644 is a regular file that its owner may write and everyone may read.
    EXPECT_EQ(entries[0].external >> 16, 0100644u);
    EXPECT_EQ(entries[0].made_by >> 8, 3);
    // The UTC time of the export in DOS fields: 03:25:08 (two-second steps) on 2026-01-01.
    EXPECT_EQ(entries[0].time, (3 << 11) | (25 << 5) | 4);
    // The year counts from 1980 and starts at bit 9, the month at bit 5: 46 * 512 + 32 + 1 =
    // 23585.
    EXPECT_EQ(entries[0].date, ((2026 - 1980) << 9) | (1 << 5) | 1);
}

TEST(LogExport, OnlyLogFilesInByteOrder) {
    testing::TempDir dir;
    const auto logs = dir.path() / "logs";
    // "c.LOG" and "a.log.1" show that the ending must be exactly ".log", and the zip name stands
    // for an earlier export that must not be packed again.
    for (const char* name : {"a.log", "B.log", "panic.log", "notes.txt", "c.LOG", "logs_20250101_120000.zip", "a.log.1"})
        testing::write_text(logs / name, std::string("content of ") + name);
    // A folder whose name ends in ".log" is neither listed nor entered.
    fs::create_directories(logs / "old.log");
    testing::write_text(logs / "old.log" / "inner.log", "inside a folder");
    const auto archive = infra::export_logs_archive(logs, std::nullopt, kExportTime);
    ASSERT_TRUE(archive) << archive.error();
    const auto entries = read_archive(*archive);
    // In byte order the capital "B" (0x42) comes before "a" (0x61).
    EXPECT_EQ(names(entries), (std::vector<std::string>{"B.log", "a.log", "panic.log"}));
    for (const auto& e : entries) EXPECT_EQ(e.data, "content of " + e.name);
}

// The running log lives in its own folder; the export carries it too.
TEST(LogExport, IncludesTheRunningLog) {
    testing::TempDir dir;
    const auto logs = dir.path() / "roaming-logs";
    const auto running = dir.path() / "local-logs";
    testing::write_text(logs / "panic.log", "faults");
    testing::write_text(running / "dunmora.log", "[2026-01-01 00:00:00.000000][INFO][dunmora_lib] started\n");
    testing::write_text(running / "other.txt", "not a log");
    const auto archive = infra::export_logs_archive(logs, running, kExportTime);
    ASSERT_TRUE(archive) << archive.error();
    const auto entries = read_archive(*archive);
    // Files of both folders are merged into one sorted list, so the running log comes first here.
    ASSERT_EQ(names(entries), (std::vector<std::string>{"dunmora.log", "panic.log"}));
    EXPECT_EQ(entries[0].data, "[2026-01-01 00:00:00.000000][INFO][dunmora_lib] started\n");
}

TEST(LogExport, RunningLogWithATakenNameIsRenamed) {
    testing::TempDir dir;
    const auto logs = dir.path() / "logs";
    const auto running = dir.path() / "running";
    testing::write_text(logs / "dunmora.log", "from the logs folder");
    testing::write_text(running / "dunmora.log", "the running log");
    const auto archive = infra::export_logs_archive(logs, running, kExportTime);
    ASSERT_TRUE(archive) << archive.error();
    const auto entries = read_archive(*archive);
    // The file from the logs folder keeps its name, and the running one gets the prefix "running-"
    // so that neither is lost.
    ASSERT_EQ(names(entries), (std::vector<std::string>{"dunmora.log", "running-dunmora.log"}));
    EXPECT_EQ(entries[0].data, "from the logs folder");
    EXPECT_EQ(entries[1].data, "the running log");
    // The same folder twice is listed once.
    const auto same = infra::export_logs_archive(logs, logs, kExportTime + std::chrono::seconds(1));
    ASSERT_TRUE(same) << same.error();
    // No "running-" entry appears although both arguments name the same folder. The archive from
    // the first export now lies there too and is left out.
    EXPECT_EQ(names(read_archive(*same)), (std::vector<std::string>{"dunmora.log"}));
}

TEST(LogExport, SameSecondReplacesTheArchive) {
    testing::TempDir dir;
    const auto logs = dir.path() / "logs";
    testing::write_text(logs / "a.log", "first");
    const auto first = infra::export_logs_archive(logs, std::nullopt, kExportTime);
    ASSERT_TRUE(first) << first.error();
    testing::write_text(logs / "a.log", "second");
    // The name has a resolution of one second, so 400 milliseconds later it is still the same and
    // the new archive takes the old one's place.
    const auto second = infra::export_logs_archive(logs, std::nullopt, kExportTime + std::chrono::milliseconds(400));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    const auto entries = read_archive(*second);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, "second");
    std::size_t archives = 0;
    for (const auto& e : fs::directory_iterator(logs)) archives += e.path().extension() == ".zip";
    EXPECT_EQ(archives, 1u);
}

TEST(LogExport, EmptyFolderGivesAnEmptyArchive) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "logs");
    const auto archive = infra::export_logs_archive(dir.path() / "logs", std::nullopt, kExportTime);
    ASSERT_TRUE(archive) << archive.error();
    // With no entries, only the 22-byte end record is left.
    EXPECT_EQ(fs::file_size(*archive), 22u);
    EXPECT_TRUE(read_archive(*archive).empty());
}

TEST(LogExport, MissingLogsFolderIsAnErrorAndIsNotCreated) {
    testing::TempDir dir;
    const auto logs = dir.path() / "logs";
    const auto archive = infra::export_logs_archive(logs, std::nullopt, kExportTime);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), "log dir does not exist: " + util::path_to_utf8(logs));
    EXPECT_FALSE(fs::exists(logs));
}

TEST(LogExport, ArchiveThatCannotBeCreated) {
    testing::TempDir dir;
    const auto logs = dir.path() / "logs";
    // A folder already has the exact name the archive would get, so the file cannot be created.
    fs::create_directories(logs / ("logs_" + util::format_local(kExportTime, "%Y%m%d_%H%M%S") + ".zip"));
    const auto archive = infra::export_logs_archive(logs, std::nullopt, kExportTime);
    ASSERT_FALSE(archive);
    EXPECT_TRUE(archive.error().starts_with("failed to create zip: ")) << archive.error();
}

TEST(LogExport, CommandAnswersThePathOfTheProgramsArchive) {
    testing::TempDir dir;
    const desktop::FixedPaths paths(dir.path() / "roaming", dir.path() / "local", std::nullopt);
    const auto logs = dir.path() / "roaming" / "com.dunmora.app" / "logs";
    testing::write_text(logs / "panic.log", "faults");
    testing::write_text(dir.path() / "local" / "com.dunmora.app" / "logs" / "dunmora.log", "running");
    // The capture has to exist before the command runs, or the message would be missed.
    testing::LogCapture capture;
    const auto answer = ipc::export_logs_command(paths);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path archive = util::path_from_utf8(*answer);
    EXPECT_EQ(archive.parent_path(), logs);
    // The command takes the current time itself, so only the shape of the name can be checked.
    EXPECT_TRUE(std::regex_match(archive.filename().string(), std::regex(R"(logs_\d{8}_\d{6}\.zip)")));
    EXPECT_EQ(names(read_archive(archive)), (std::vector<std::string>{"dunmora.log", "panic.log"}));
    bool logged = false;
    for (const auto& r : capture.records()) {
        logged |= r.target == "dunmora_lib::infra::log_export" && r.level == log::Level::Info &&
                  r.message == "[LogExport] exported logs to " + *answer;
    }
    EXPECT_TRUE(logged);

    // Without an application data folder the logs path is the relative "./logs". The result then
    // depends on the current folder, and dir has no "logs" directly inside it.
    const desktop::FixedPaths unresolved(std::nullopt, std::nullopt, std::nullopt);
    testing::CurrentFolder in(dir.path());
    EXPECT_EQ(ipc::export_logs_command(unresolved).error(), "log dir does not exist: " + util::path_to_utf8(fs::path(".") / "logs"));
}

TEST(ZipWriter, LargeContentRoundTripsAndShrinks) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "[2026-01-01 00:00:00.000000][INFO][dunmora_lib] line " + std::to_string(i) + "\n";
    std::string archive;
    // The callback stands in for a file: it collects the output in a string and reports success
    // each time.
    infra::ZipWriter zip([&](std::string_view bytes) { archive.append(bytes); return util::Status{}; },
                         infra::to_dos_time(util::CivilTime{2026, 1, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(zip.start_file("big.log"));
    ASSERT_TRUE(zip.write(content.substr(0, 100000)));
    // Content given in two pieces must come back as one continuous entry.
    ASSERT_TRUE(zip.write(content.substr(100000)));
    // Nothing is written after this start, so the entry must be valid with no content. The name
    // holds a non-ASCII letter in UTF-8 and must return byte for byte.
    ASSERT_TRUE(zip.start_file("caf\xC3\xA9.log"));
    ASSERT_TRUE(zip.finish());
    // The directory is already written, so a second finish is refused.
    EXPECT_FALSE(zip.finish());
    // The repetitive lines must shrink to less than a quarter, which storing them uncompressed
    // could not achieve.
    EXPECT_LT(archive.size(), content.size() / 4);
    testing::TempDir dir;
    testing::write_text(dir.path() / "a.zip", archive);
    const auto entries = read_archive(dir.path() / "a.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].data, content);
    EXPECT_EQ(entries[1].name, "caf\xC3\xA9.log");
    EXPECT_EQ(entries[1].data, "");
}

TEST(ZipWriter, DosTimeRange) {
    // The format cannot express years before 1980, so the date is raised to its first day,
    // 1980-01-01.
    EXPECT_EQ(infra::to_dos_time(util::CivilTime{1979, 12, 31, 23, 59, 59, 0}).date, (1 << 5) | 1);
    const auto t = infra::to_dos_time(util::CivilTime{2107, 12, 31, 23, 59, 59, 0});
    // The year has seven bits, and 2107 - 1980 = 127 is the largest value they hold.
    EXPECT_EQ(t.date, (127 << 9) | (12 << 5) | 31);
    // Seconds are stored in steps of two, so 59 becomes 29.
    EXPECT_EQ(t.time, (23 << 11) | (59 << 5) | 29);
}

TEST(ZipWriter, OutputFailureIsReported) {
    infra::ZipWriter zip([](std::string_view) { return util::Status(util::fail("disk full")); }, infra::DosTime{});
    ASSERT_TRUE(zip.start_file("a.log"));
    // Starting and writing succeed although the output always fails, because the entry is held
    // back until it is complete.
    ASSERT_TRUE(zip.write("x"));
    const auto started = zip.start_file("b.log");  // the first entry goes out here
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "disk full");
}

}  // namespace
}  // namespace dunmora
