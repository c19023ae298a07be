/*
 * Runs load_config on real store files in a temporary folder and checks the config, the log, the
 * backup and the bytes left on disk. A missing file or "config" key gives the defaults silently;
 * an unusable one gives them with a warning, after a copy to store.json.bak. Whether that copy
 * succeeded decides if the store may be saved over later. Tests that need only the outcome go
 * through load_from, which gathers it in a Loaded; the others set up the folder themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/defaults.hpp"
#include "config/json.hpp"
#include "desktop/files.hpp"
#include "json/parse.hpp"
#include "desktop/load_config.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/path.hpp"

namespace dunmora::desktop {
namespace {

using testing::LogCapture;
using testing::TempDir;

constexpr std::string_view kDash = "\u2014";

// A store file holding `config_json` under "config".
std::string store_text(std::string_view config_json) {
    // The text goes in as it is, so a case can also store something other than an object, such as
    // the positional array further down.
    return std::string(R"({"analyticsEnabled":true,"config":)") + std::string(config_json) + "}";
}

// Gives the default config as JSON text with one key changed. A discarded value removes the key,
// which is how the cases for missing fields are made; other values replace it.
std::string stored_default_with(std::string_view key, const json::Value& value) {
    auto v = config::config_to_value(config::default_config());
    if (value.is_discarded()) v.erase(std::string(key)); else v[std::string(key)] = value;
    return json::to_compact_text(v);
}

// Holds copies, because the folder and the log capture of load_from end with the call.
struct Loaded {
    config::AppConfig config;
    std::vector<std::string> log;
    std::optional<std::string> backup;  // the ".bak" file's bytes, when there is one
    std::string store_after;
};

// Without store_bytes there is no store file at all, which is the first start. old_backup puts an
// earlier ".bak" in place before the load.
Loaded load_from(const std::optional<std::string>& store_bytes, const std::optional<std::string>& old_backup = {}) {
    TempDir dir;
    const auto store = dir.path() / "store.json";
    const auto bak = dir.path() / "store.json.bak";
    if (store_bytes) {
        EXPECT_TRUE(desktop::write_file_atomically(store, *store_bytes));
    }
    if (old_backup) {
        EXPECT_TRUE(desktop::write_file_atomically(bak, *old_backup));
    }
    desktop::StoreService stores(dir.path());
    LogCapture capture;
    // Initialisers in braces run from left to right, so load_config has finished before its log
    // lines are collected. Changing the order of the fields in Loaded would break this.
    Loaded out{load_config(stores), capture.lines(), std::nullopt, ""};
    if (auto b = desktop::read_file(bak)) out.backup = *b;
    if (auto s = desktop::read_file(store)) out.store_after = *s;
    for (auto& line : out.log) {  // the folder differs per run
        // With the path replaced by a fixed mark, fallback_log can compare whole lines.
        if (auto at = line.find(util::path_to_utf8(bak)); at != std::string::npos)
            line.replace(at, util::path_to_utf8(bak).size(), "<bak>");
    }
    // Holds for every load made through this helper, also when the config was unusable. Without a
    // store file both sides are empty.
    EXPECT_EQ(out.store_after, store_bytes.value_or("")) << "loading must not write the store";
    return out;
}

// The order counts: first the reason for the fallback, then the note about the backup.
std::vector<std::string> fallback_log(std::string_view warning) {
    return {"WARN dunmora_lib: " + std::string(warning), "WARN dunmora_lib: store.json backed up to <bak>"};
}

TEST(LoadConfig, FirstStartGivesDefaultsSilently) {
    auto r = load_from(std::nullopt);
    EXPECT_EQ(r.config, config::default_config());
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(r.backup);
    // A store that has other keys but no "config" is treated like a first start, not like a
    // damaged file.
    auto no_key = load_from(R"({"analyticsEnabled":false})");
    EXPECT_EQ(no_key.config, config::default_config());
    EXPECT_TRUE(no_key.log.empty());
    EXPECT_FALSE(no_key.backup);
}

TEST(LoadConfig, UnusableValuesFallBackWithBackup) {
    const std::string stored_default = store_text(json::to_compact_text(config::config_to_value(config::default_config())));
    // The NUL is added as a counted string, because inside a plain literal it would end the text
    // and the rest would be lost.
    const std::string nul_after_the_object = stored_default + std::string(1, '\0') + R"({"b":2})";
    struct Case {
        std::string name;
        std::string store;
        std::string warning;
    };
    // An empty warning means that the exact parser message is left open and only its beginning and
    // end are checked. Columns count from 1, so a NUL behind size() characters is at column size()
    // + 1.
    const std::vector<Case> cases = {
        {"broken JSON", R"({"config": {"version": 1,)", ""},
        {"missing general", store_text(stored_default_with("general", json::Value::value_t::discarded)),
         "config parse failed: missing field `general` " + std::string(kDash) + " falling back to defaults"},
        {"version 2", store_text(stored_default_with("version", 2)),
         "config schema version mismatch: file v2, expected v1 " + std::string(kDash) + " falling back to defaults"},
        {"version 0", store_text(stored_default_with("version", 0)),
         "config schema version mismatch: file v0, expected v1 " + std::string(kDash) + " falling back to defaults"},
        {"not an object", R"(["config"])", ""},
        // A whole store, then a NUL byte and more: the file is damaged, not cut short there.
        {"a NUL after the object", nul_after_the_object,
         "config parse failed: a NUL byte at line 1 column " + std::to_string(stored_default.size() + 1) + " " +
             std::string(kDash) + " falling back to defaults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an older backup, so a load that kept it instead of copying the
        // current store would fail.
        auto r = load_from(c.store, "an older backup");
        EXPECT_EQ(r.config, config::default_config());
        ASSERT_TRUE(r.backup);
        EXPECT_EQ(*r.backup, c.store);  // byte for byte, the old backup replaced
        ASSERT_EQ(r.log.size(), 2u);
        if (c.warning.empty()) {
            EXPECT_TRUE(r.log[0].starts_with("WARN dunmora_lib: config parse failed: ")) << r.log[0];
            EXPECT_TRUE(r.log[0].ends_with(" " + std::string(kDash) + " falling back to defaults")) << r.log[0];
        } else {
            EXPECT_EQ(r.log, fallback_log(c.warning));
        }
    }
    // The position must be part of the message for cut-off JSON, but the column is left open.
    auto broken = load_from(R"({"config": )");
    EXPECT_NE(broken.log[0].find(" at line 1 column "), std::string::npos) << broken.log[0];
}

TEST(LoadConfig, StoredValuesAreUsedUnchanged) {
    auto custom = config::default_config();
    // No profile has this id. The load neither repairs it nor warns, so code that uses the config
    // has to cope with an unknown active id.
    custom.active_profile_id = "nowhere";
    custom.general.language = "de";
    auto r = load_from(store_text(json::to_compact_text(config::config_to_value(custom))));
    EXPECT_EQ(r.config, custom);
    EXPECT_TRUE(r.log.empty());

    // A missing version is accepted without a backup, unlike the stored version 0 above, which is
    // refused.
    auto no_version = load_from(store_text(stored_default_with("version", json::Value::value_t::discarded)));
    EXPECT_EQ(no_version.config, config::default_config());
    EXPECT_FALSE(no_version.backup);

    const std::string general = R"({"autostart":true,"no_focus_strategy":"Pause","language":"fr"})";
    // The config may also be an array that gives its fields by position. The checks below show the
    // third element as the active profile id and the last one as the general settings.
    auto positional = load_from(store_text(R"([1,[],"x",[],[],[],)" + general + "]"));
    EXPECT_TRUE(positional.log.empty());
    EXPECT_EQ(positional.config.active_profile_id, "x");
    EXPECT_EQ(positional.config.general.language, "fr");
    EXPECT_TRUE(positional.config.profiles.empty());
}

TEST(LoadConfig, FailedBackupIsLoggedAndKeepsTheStoreProtected) {
    TempDir dir;
    const auto store = dir.path() / "store.json";
    ASSERT_TRUE(desktop::write_file_atomically(store, "{oops"));
    // A directory with something in it stands where the backup should go, so the copy cannot be
    // written.
    std::filesystem::create_directories(dir.path() / "store.json.bak" / "in-the-way");
    desktop::StoreService stores(dir.path());
    LogCapture capture;
    EXPECT_EQ(load_config(stores), config::default_config());
    const auto log = capture.lines();
    // The first entry is the parse warning, the second the failed backup; the defaults are used
    // all the same.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("WARN dunmora_lib: failed to back up store.json before default fallback: ")) << log[1];
    // Without a copy, the unreadable file must not be overwritten by a later save.
    auto opened = stores.open("store.json");
    ASSERT_TRUE(opened);
    // The save must fail, because the damaged file is the only copy of the user's data.
    EXPECT_FALSE((*opened)->save());
    EXPECT_EQ(*desktop::read_file(store), "{oops");
}

TEST(LoadConfig, AfterABackupTheStoreMaySaveAgain) {
    TempDir dir;
    ASSERT_TRUE(desktop::write_file_atomically(dir.path() / "store.json", "{oops"));
    desktop::StoreService stores(dir.path());
    // This load copies the damaged file to the backup, which lifts the protection for the same
    // service, so the save below may replace the store.
    load_config(stores);
    auto opened = stores.open("store.json");
    (*opened)->set("config", config::config_to_value(config::default_config()));
    ASSERT_TRUE((*opened)->save());
    // A new service reads the saved file from disk; the empty log shows that it loads without a
    // fallback.
    desktop::StoreService again(dir.path());
    LogCapture capture;
    EXPECT_EQ(load_config(again), config::default_config());
    EXPECT_TRUE(capture.lines().empty());
    // A good load makes no backup, so the copy of the damaged file is still there.
    EXPECT_EQ(*desktop::read_file(dir.path() / "store.json.bak"), "{oops");
}

// A save cut off halfway leaves "store.json.tmp-<pid>" beside the store: the start removes
// such files, and only those.
TEST(LoadConfig, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
    TempDir dir;
    const std::string stored = store_text(stored_default_with("version", json::Value(1)));
    ASSERT_TRUE(desktop::write_file_atomically(dir.path() / "store.json", stored));
    ASSERT_TRUE(desktop::write_file_atomically(dir.path() / "store.json.bak", "old"));
    // A leftover is "store.json.tmp-" followed by digits and nothing else.
    const std::vector<std::string> leftovers = {"store.json.tmp-4242", "store.json.tmp-7"};
    // Near misses that must stay: no digits, a letter after the digits, another store's name, and
    // a further ending. The store and its backup are in the list as well.
    const std::vector<std::string> kept = {"store.json.tmp-", "store.json.tmp-12x", "other.json.tmp-5",
                                           "store.json.tmp-9.bak", "store.json.bak", "store.json"};
    for (const auto& name : leftovers) ASSERT_TRUE(desktop::write_file_atomically(dir.path() / name, "{\"cut"));
    for (const auto& name : kept) {
        // The store and the backup were written above and are compared by content at the end, so
        // they must not be overwritten with "x".
        if (!std::filesystem::exists(dir.path() / name)) {
            ASSERT_TRUE(desktop::write_file_atomically(dir.path() / name, "x"));
        }
    }
    std::filesystem::create_directory(dir.path() / "store.json.tmp-55");  // not a file: left alone
    desktop::StoreService stores(dir.path());
    LogCapture capture;
    EXPECT_EQ(load_config(stores), config::default_config());
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "store.json.tmp-55"));
    EXPECT_EQ(*desktop::read_file(dir.path() / "store.json"), stored);
    EXPECT_EQ(*desktop::read_file(dir.path() / "store.json.bak"), "old");
    auto log = capture.lines();
    // The order in which a folder lists its files is not fixed. Sorted as text, 4242 comes before
    // 7, which is the order of leftovers that the loop below relies on.
    std::sort(log.begin(), log.end());
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(log[i].starts_with("INFO dunmora_lib: removed the leftover of an interrupted save: ")) << log[i];
        EXPECT_TRUE(log[i].ends_with(leftovers[i])) << log[i];
    }
}

}  // namespace
}  // namespace dunmora::desktop
