#include <gtest/gtest.h>

#include "desktop/removal.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;

using testing::make_directory_link;
using testing::make_file_link;

TEST(RemoveTree, RemovesAFolderWithEverythingInIt) {
    testing::TempDir dir;
    const auto tree = dir.path() / "tree";
    testing::write_text(tree / "a.txt", "a");
    testing::write_text(tree / "sub" / "b.txt", "b");
    testing::write_text(tree / "sub" / "deeper" / "c.txt", "c");
    fs::create_directories(tree / "empty");
    ASSERT_TRUE(desktop::remove_tree(tree));
    EXPECT_FALSE(fs::exists(tree));
}

TEST(RemoveTree, RemovesAPlainFile) {
    testing::TempDir dir;
    testing::write_text(dir.path() / "f", "x");
    ASSERT_TRUE(desktop::remove_tree(dir.path() / "f"));
    EXPECT_FALSE(fs::exists(dir.path() / "f"));
}

TEST(RemoveTree, MissingPathFails) {
    testing::TempDir dir;
    const auto removed = desktop::remove_tree(dir.path() / "nothing");
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().find("os error"), std::string::npos) << removed.error();
}

TEST(RemoveTree, LinkIsRemovedAndItsTargetLeftAlone) {
    testing::TempDir dir;
    const auto outside = dir.path() / "outside";
    testing::write_text(outside / "keep.txt", "precious");
    const auto tree = dir.path() / "tree";
    testing::write_text(tree / "own.txt", "own");
    if (!make_directory_link(outside, tree / "link-to-outside")) GTEST_SKIP() << "no symbolic links here";
    if (!make_directory_link(outside, dir.path() / "top-link")) GTEST_SKIP() << "no symbolic links here";

    ASSERT_TRUE(desktop::remove_tree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    ASSERT_TRUE(desktop::remove_tree(dir.path() / "top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "top-link")));
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "precious");
}

TEST(RemoveFile, RefusesAFolder) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "folder.log");
    EXPECT_FALSE(desktop::remove_file(dir.path() / "folder.log"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder.log"));
    testing::write_text(dir.path() / "file.log", "x");
    EXPECT_TRUE(desktop::remove_file(dir.path() / "file.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "file.log"));
}

TEST(RemoveFile, RemovesALinkOnly) {
    testing::TempDir dir;
    testing::write_text(dir.path() / "target.txt", "kept");
    if (!make_file_link(dir.path() / "target.txt", dir.path() / "link.txt")) GTEST_SKIP() << "no symbolic links here";
    ASSERT_TRUE(desktop::remove_file(dir.path() / "link.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link.txt")));
    EXPECT_EQ(testing::read_text(dir.path() / "target.txt"), "kept");
}

}  // namespace
}  // namespace dunmora
