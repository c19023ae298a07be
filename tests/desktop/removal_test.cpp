/*
 * Checks the deletion of files, folder trees and links on real entries in a temporary folder.
 * removal_step is the pure decision, tested as a table without touching the disk, while
 * remove_tree and remove_file are judged by what is left afterwards. The rule that runs through
 * the tests is that deleting a link leaves its target and the target's contents as they were.
 */
#include <gtest/gtest.h>

#include "desktop/removal.hpp"
#include "support/files.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace dunmora {
namespace {

namespace fs = std::filesystem;

using testing::make_directory_link;
using testing::make_file_link;

// What each kind of entry gets, whatever the system that reports it: a reparse point (link,
// junction) is never entered. Under Wine no reparse point can be made, so this table is the
// check of the Windows removal's choices.
TEST(RemovalStep, AReparsePointIsRemovedItselfAndNeverEntered) {
    using desktop::RemovalStep;
    // One row of the decision table: the two facts known about an entry and the step they lead to.
    struct Case {
        bool folder;
        bool reparse_point;
        RemovalStep step;
    };
    // For a file the reparse flag changes nothing, but for a folder it decides between removing
    // the entry itself and descending into it.
    for (const Case& c : {Case{false, false, RemovalStep::RemoveFile}, Case{false, true, RemovalStep::RemoveFile},
                          Case{true, true, RemovalStep::RemoveFolderLink}, Case{true, false, RemovalStep::EnterFolder}})
        EXPECT_EQ(desktop::removal_step(c.folder, c.reparse_point), c.step)
            << "folder " << c.folder << ", reparse point " << c.reparse_point;
}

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
    // Only the "os error" part is compared, since the rest of the message can differ between
    // systems.
    EXPECT_NE(removed.error().find("os error"), std::string::npos) << removed.error();
}

TEST(RemoveTree, LinkIsRemovedAndItsTargetLeftAlone) {
    testing::TempDir dir;
    const auto outside = dir.path() / "outside";
    testing::write_text(outside / "keep.txt", "precious");
    const auto tree = dir.path() / "tree";
    testing::write_text(tree / "own.txt", "own");
    // This link lies inside the tree and is met during the descent. The next one is passed to
    // remove_tree directly, so the starting path has to be checked for being a link too.
    DUNMORA_LINK_OR_SKIP(make_directory_link(outside, tree / "link-to-outside"));
    DUNMORA_LINK_OR_SKIP(make_directory_link(outside, dir.path() / "top-link"));

    ASSERT_TRUE(desktop::remove_tree(tree));
    // symlink_status looks at the entry itself. A plain exists() follows links and would also
    // report a link with a lost target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    ASSERT_TRUE(desktop::remove_tree(dir.path() / "top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "top-link")));
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "precious");
}

TEST(RemoveFile, RefusesAFolder) {
    testing::TempDir dir;
    // The folder carries a file-like name, so a refusal cannot come from the ".log" ending.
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
    DUNMORA_LINK_OR_SKIP(make_file_link(dir.path() / "target.txt", dir.path() / "link.txt"));
    ASSERT_TRUE(desktop::remove_file(dir.path() / "link.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link.txt")));
    // Deleting through the link would have removed this file instead.
    EXPECT_EQ(testing::read_text(dir.path() / "target.txt"), "kept");
}

}  // namespace
}  // namespace dunmora
