// The front end built into the program: the folder it was built from, file by file and byte
// by byte, in the order of the paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bridge/assets.hpp"

namespace dunmora::testing {
const char* embedded_folder();  // the folder the build embedded
}  // namespace dunmora::testing

namespace dunmora::bridge {
namespace {

TEST(EmbeddedAssets, EveryFileOfTheFolderByteForByte) {
    namespace fs = std::filesystem;
    const fs::path folder = testing::embedded_folder();
    std::map<std::string, std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        on_disk["/" + entry.path().lexically_relative(folder).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(on_disk.empty()) << folder;

    const auto files = embedded_asset_files();
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                               [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
    ASSERT_EQ(files.size(), on_disk.size());
    for (const auto& file : files) {
        const auto it = on_disk.find(std::string(file.path));
        ASSERT_NE(it, on_disk.end()) << file.path;
        EXPECT_EQ(file.bytes.size(), it->second.size()) << file.path;
        EXPECT_TRUE(file.bytes == it->second) << file.path << " differs";
    }
}

}  // namespace
}  // namespace dunmora::bridge
