// Writes a sample logs folder and a running-log folder under the folder given as the only
// argument, exports them, and prints the archive's path. check_log_archive.py checks the
// archive with Python's zipfile.
#include <cstdio>
#include <filesystem>

#include "infra/log_export.hpp"
#include "support/files.hpp"
#include "util/path.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace dunmora;
    if (argc != 2) {
        std::fprintf(stderr, "usage: log_export_sample FOLDER\n");
        return 2;
    }
    const fs::path root = fs::path(argv[1]);
    const fs::path logs = root / "logs";
    const fs::path running = root / "running";
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "[2026-01-01 00:00:00.000000][INFO][dunmora_lib::core::engine] tick " + std::to_string(i * 7919 % 10007) + "\n";
    testing::write_text(logs / "panic.log", "\n=== PANIC at 2026-01-01 00:00:00.000 ===\nLocation: unknown\nMessage: x = 1\nBacktrace:\n  0: f\n");
    testing::write_text(logs / "a.log", big);
    testing::write_text(logs / "B.log", "capital first\n");
    testing::write_text(logs / "empty.log", "");
    testing::write_text(logs / "c.LOG", "not exported\n");  // distinct from B.log also where case is ignored
    testing::write_text(logs / "notes.txt", "not exported\n");
    testing::write_text(running / "dunmora.log", "[2026-01-01 00:00:00.000000][INFO][dunmora_lib] started\n");
    const auto archive = infra::export_logs_archive(logs, running, std::chrono::system_clock::now());
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().c_str());
        return 1;
    }
    std::printf("%s\n", util::path_to_utf8(*archive).c_str());
    return 0;
}
