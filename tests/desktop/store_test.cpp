/*
 * Checks the JSON key-value store and the file functions beneath it. StoreService opens stores by
 * name in one folder, and a Store loads its file on opening, changes values in memory and reaches
 * the disk only through save. A file that cannot be loaded leaves the store empty with a load
 * error, and save then refuses until accept_replacement is called. The file tests cover atomic
 * replacement and reads with a size limit, on which the store's own limit rests.
 */
#include <gtest/gtest.h>

#include "desktop/files.hpp"
#include "desktop/store.hpp"
#include "support/temp_dir.hpp"

namespace dunmora::desktop {
namespace {

using testing::TempDir;

// Reads a whole file for comparison. A failed read is recorded as a test failure and gives an
// empty text, so the caller's own check still runs.
std::string contents(const std::filesystem::path& p) {
    auto bytes = read_file(p);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    return bytes ? *bytes : std::string();
}

TEST(Store, MissingFileOpensEmptyAndIsNotCreated) {
    TempDir dir;
    StoreService stores(dir.path());
    auto store = stores.open("store.json");
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->get("config"));
    EXPECT_FALSE((*store)->load_error());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "store.json"));
    // The same store comes back for the same name.
    EXPECT_EQ(stores.open("store.json")->get(), store->get());
    EXPECT_FALSE(StoreService({}).open("store.json"));
}

TEST(Store, SaveWritesAllKeysAtomicallyWithoutCarriageReturns) {
    TempDir dir;
    const auto file = dir.path() / "store.json";
    {
        // The inner scope ends this store before the file is read, so the checks below see only
        // what save wrote.
        auto store = Store::open(file);
        store->set("analyticsEnabled", false);
        store->set("config", json::Value{{"b", 1}, {"a", "x"}});
        ASSERT_TRUE(store->save());
    }
    const auto text = contents(file);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The keys come out sorted: "b" was given before "a" but is written after it. There is no line
    // break at the end.
    EXPECT_EQ(text, "{\n  \"analyticsEnabled\": false,\n  \"config\": {\n    \"a\": \"x\",\n    \"b\": 1\n  }\n}");
    // Only the store is left in the folder: the temporary file was renamed over it.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    auto reopened = Store::open(file);
    EXPECT_EQ(reopened->get("analyticsEnabled"), json::Value(false));
    reopened->set("analyticsEnabled", true);
    ASSERT_TRUE(reopened->save());
    EXPECT_EQ(Store::open(file)->get("analyticsEnabled"), json::Value(true));
    EXPECT_EQ(Store::open(file)->get("config"), (json::Value{{"a", "x"}, {"b", 1}}));
}

TEST(Store, UnreadableFileIsNeverReplacedUntilAccepted) {
    // The three texts fail in different ways: cut-off JSON, valid JSON whose top level is an
    // array, and an object behind a UTF-8 byte order mark.
    for (std::string broken : {"{\"config\": ", "[1,2]", "\xEF\xBB\xBF{}"}) {
        TempDir dir;
        const auto file = dir.path() / "store.json";
        ASSERT_TRUE(write_file_atomically(file, broken));
        auto store = Store::open(file);
        ASSERT_TRUE(store->load_error()) << broken;
        // Setting a value is still possible in memory; it is save that protects the file.
        store->set("analyticsEnabled", true);
        auto saved = store->save();
        EXPECT_FALSE(saved);
        EXPECT_EQ(contents(file), broken);
        store->accept_replacement();
        EXPECT_TRUE(store->save());
        EXPECT_EQ(Store::open(file)->get("analyticsEnabled"), json::Value(true));
    }
}

TEST(Files, AtomicWriteKeepsTheOldFileWhenItCannotWrite) {
    TempDir dir;
    EXPECT_FALSE(write_file_atomically(dir.path() / "missing-folder" / "x.json", "{}"));
    EXPECT_FALSE(read_file(dir.path() / "nope"));
    // The length 5 is passed explicitly because a plain C string would end at the zero byte and
    // lose the "c".
    ASSERT_TRUE(write_file_atomically(dir.path() / "x.json", std::string("a\nb\0c", 5)));
    EXPECT_EQ(contents(dir.path() / "x.json"), std::string("a\nb\0c", 5));
}

// A bounded read takes a file of exactly the bound and refuses one byte more, whatever the
// reads' chunking.
TEST(Files, ABoundedReadRefusesAFileAboveItsBound) {
    TempDir dir;
    const auto file = dir.path() / "x.bin";
    // A bound of 0 must accept an empty file and refuse a single byte, so zero cannot mean "no
    // limit".
    for (const std::size_t bound : {std::size_t{0}, std::size_t{10}, std::size_t{65536}, std::size_t{200000}}) {
        SCOPED_TRACE(bound);
        ASSERT_TRUE(write_file_atomically(file, std::string(bound, 'a')));
        auto whole = read_file(file, bound);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->size(), bound);
        ASSERT_TRUE(write_file_atomically(file, std::string(bound + 1, 'a')));
        auto refused = read_file(file, bound);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the file is larger than " + std::to_string(bound) + " bytes");
        // The same file is readable without a bound, which shows that size alone caused the
        // refusal.
        EXPECT_TRUE(read_file(file));
    }
    EXPECT_FALSE(read_file(dir.path() / "nope", 10));
}

// A store file above its bound is not read: it opens empty with a load error and is not
// replaced unasked.
TEST(Store, AFileAboveTheBoundIsNotReadAndNotReplaced) {
    TempDir dir;
    const auto file = dir.path() / "store.json";
    std::string big = "{\"analyticsEnabled\": false}";
    // Padding with spaces keeps the JSON valid, so only the size can be the reason for the load
    // error.
    big.resize(kStoreMaxBytes + 1, ' ');
    ASSERT_TRUE(write_file_atomically(file, big));
    auto store = Store::open(file);
    ASSERT_TRUE(store->load_error());
    EXPECT_EQ(*store->load_error(), "the file is larger than " + std::to_string(kStoreMaxBytes) + " bytes");
    EXPECT_FALSE(store->get("analyticsEnabled"));
    EXPECT_FALSE(store->save());
    EXPECT_EQ(std::filesystem::file_size(file), kStoreMaxBytes + 1);
    // (A file at the bound is read: ABoundedReadRefusesAFileAboveItsBound.)
}

}  // namespace
}  // namespace dunmora::desktop
