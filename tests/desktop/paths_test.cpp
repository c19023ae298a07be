/*
 * Checks how the program's own folders are derived from three system folders: roaming data, local
 * data and temp. FixedPaths supplies made-up or absent roots, which makes both the joined paths
 * and the error texts predictable. One test uses system_paths instead and can therefore check only
 * general properties of the real folders.
 */
#include <gtest/gtest.h>

#include "desktop/paths.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;

TEST(Paths, ProgramFoldersFromTheSystemFolders) {
    // The three roots differ, so a function that starts from the wrong one gives a visibly wrong
    // path.
    const desktop::FixedPaths paths(fs::path("roam"), fs::path("local"), fs::path("tmp-root"));
    EXPECT_EQ(*desktop::app_data_dir(paths), fs::path("roam") / "com.dunmora.app");
    EXPECT_EQ(desktop::logs_dir(paths), fs::path("roam") / "com.dunmora.app" / "logs");
    EXPECT_EQ(*desktop::app_tmp_dir(paths), fs::path("roam") / "com.dunmora.app" / "tmp");
    EXPECT_EQ(*desktop::app_local_data_dir(paths), fs::path("local") / "com.dunmora.app");
    EXPECT_EQ(*desktop::app_log_dir(paths), fs::path("local") / "com.dunmora.app" / "logs");
    EXPECT_EQ(*desktop::program_temp_dir(paths), fs::path("tmp-root") / "dunmora");
}

TEST(Paths, WithoutApplicationDataTheLogsFolderIsRelative) {
    const desktop::FixedPaths paths(std::nullopt, std::nullopt, std::nullopt);
    // logs_dir falls back to a folder below the current one, where the other functions report an
    // error.
    EXPECT_EQ(desktop::logs_dir(paths), fs::path(".") / "logs");
    const auto data = desktop::app_data_dir(paths);
    // error() may be read only from a failed result, so the test stops here otherwise.
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "no roaming application data folder is available");
    EXPECT_EQ(desktop::app_log_dir(paths).error(), "no local application data folder is available");
    EXPECT_EQ(desktop::program_temp_dir(paths).error(), "no temp folder is available");
    EXPECT_FALSE(desktop::app_tmp_dir(paths));
}

// The real folders of this machine (Windows: the shell's known folders).
TEST(Paths, SystemFoldersAreAbsoluteAndTempExists) {
    const auto paths = desktop::system_paths();
    const auto roaming = paths->roaming_data_dir();
    ASSERT_TRUE(roaming) << roaming.error();
    EXPECT_TRUE(roaming->is_absolute()) << roaming->string();
    const auto local = paths->local_data_dir();
    ASSERT_TRUE(local) << local.error();
    EXPECT_TRUE(local->is_absolute());
    const auto temp = paths->temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_TRUE(fs::is_directory(*temp)) << temp->string();
    EXPECT_EQ(desktop::app_data_dir(*paths)->filename(), "com.dunmora.app");
}

}  // namespace
}  // namespace dunmora
