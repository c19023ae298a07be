// The configuration export file and its import through a running engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "config/config_io.hpp"
#include "config/json.hpp"
#include "core/engine/loop.hpp"
#include "desktop/files.hpp"
#include "core/engine_fakes.hpp"
#include "support/hostile_json.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using config::ImportSummary;

// Stands in for the real side effects and records what the import hands over. `calls` adds up over
// the whole test, while the two flags hold only the latest outcome, so a count of 0 shows that a
// refused import never got as far as the side effects.
class CountingEffects final : public desktop::ConfigSideEffects {
public:
    void apply_config_side_effects(const config::ConfigOpOutcome& outcome) override {
        ++calls;
        hotkeys_changed = outcome.hotkeys_changed;
        general_changed = outcome.general_changed;
    }
    int calls = 0;
    bool hotkeys_changed = false;
    bool general_changed = false;
};

// An engine thread behind a handle, built from the fixture's state.
class ConfigIoTest : public EngineTest {
public:
    // Builds the engine state on the test's thread and then gives it away to a new one. `start`
    // has to run first, because `core` and `shared.snapshot` are read right after it. From then on
    // a test reaches the engine only through `handle`. Call it once per test: assigning to a
    // `std::thread` that is still running ends the process.
    void run_engine(config::AppConfig config = config::default_config()) {
        start(std::move(config));
        auto [tx, rx] = util::make_channel<EngineMessage>();
        handle.emplace(tx, shared.snapshot);
        // The lambda owns the core and the receiving end, and is `mutable` because both are moved
        // on into the loop; captures of a plain lambda are const and could not be moved from.
        engine = std::thread([core = std::move(*core), rx = std::move(rx)]() mutable {
            engine_loop(std::move(core), std::move(rx));
        });
        // What is left in `core` is a moved-from object. Dropping it makes a later use by a test
        // show up as an empty optional.
        core.reset();
    }
    // The order matters: `join` waits until `engine_loop` returns, and dropping the handle is the
    // only thing done here to let it end. The `joinable` check covers a test that never started an
    // engine, and the join itself is required because destroying a running `std::thread`
    // terminates the process.
    ~ConfigIoTest() override {
        handle.reset();
        if (engine.joinable()) engine.join();
    }
    std::filesystem::path file(const std::string& name) const { return dir.path() / name; }
    // Binary mode keeps the bytes exactly as given, which the size limit and the broken UTF-8
    // cases depend on. An earlier file of the same name is truncated, and the stream closes on
    // return, so the import that follows sees the whole content.
    void write(const std::string& name, std::string_view bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A failed read comes back as a marker text, so it appears in the comparison of the calling
    // test instead of dereferencing an empty result.
    std::string read(const std::string& name) const {
        auto bytes = desktop::read_file(file(name));
        return bytes ? *bytes : std::string("<unreadable>");
    }

    // Empty until `run_engine` has been called; tests dereference it without a check.
    std::optional<EngineHandle> handle;
    std::thread engine;
    CountingEffects effects;
};

// The expected export, byte for byte: keys in alphabetical order, two spaces per level, no newline
// after the last brace. The "@" takes the place of the export time, which the test replaces before
// comparing. There is no theme section, so an import has no theme to restore.
const char* const kGoldenDefault = R"({
  "active_profile_id": "standard",
  "app": "dunmora",
  "displays": [],
  "exported_at": "@",
  "general": {
    "autostart": false,
    "follow_system_appearance": false,
    "language": "en",
    "no_focus_strategy": "KeepLastWindow",
    "pause_on_system_view": true,
    "reveal_modifier": "Ctrl+Alt",
    "start_minimized": false
  },
  "hotkeys": [
    {
      "accelerator": "Control+Alt+Super+H",
      "action": "Toggle",
      "enabled": true
    },
    {
      "accelerator": "",
      "action": "TempReveal",
      "enabled": false
    }
  ],
  "profiles": [
    {
      "animation": {
        "duration_ms": 180,
        "enabled": true
      },
      "appearance": null,
      "color": [
        0,
        0,
        0
      ],
      "focus_limit": 1,
      "focus_mode": "SingleWindow",
      "id": "standard",
      "intensity": 40,
      "name": "Standard"
    }
  ],
  "rules": [],
  "schema_version": 1,
  "triggers": [
    {
      "action": {
        "SetEnabled": {
          "enabled": true
        }
      },
      "enabled": true,
      "id": "preset-night-on",
      "name": "Night auto-dim",
      "trigger": {
        "TimeOfDay": {
          "time": "22:00"
        }
      }
    },
    {
      "action": {
        "SetEnabled": {
          "enabled": false
        }
      },
      "enabled": true,
      "id": "preset-morning-off",
      "name": "Morning auto-restore",
      "trigger": {
        "TimeOfDay": {
          "time": "07:00"
        }
      }
    },
    {
      "action": {
        "SetIntensity": {
          "intensity": 35
        }
      },
      "enabled": true,
      "id": "preset-dark-dim",
      "name": "Dim on dark mode",
      "trigger": {
        "Appearance": {
          "dark": true
        }
      }
    },
    {
      "action": "RemindBreak",
      "enabled": true,
      "id": "preset-rest-remind",
      "name": "Rest reminder",
      "trigger": {
        "Interval": {
          "every_min": 20
        }
      }
    },
    {
      "action": {
        "ForceBreak": {
          "duration_min": 5
        }
      },
      "enabled": true,
      "id": "preset-rest-force",
      "name": "Force break",
      "trigger": {
        "Interval": {
          "every_min": 60
        }
      }
    }
  ]
})";

TEST_F(ConfigIoTest, ExportOfTheDefaultConfigurationMatchesTheGoldenFile) {
    run_engine();
    // Moves the clock off the whole second, so that the stamp must carry a fraction: 123 ms has to
    // appear as ".123", not as six or nine digits.
    clock->set(clock->now() + std::chrono::milliseconds(123));
    ASSERT_TRUE(config::export_config_command(*handle, file("out.json"), *clock));
    const auto text = read("out.json");
    // The general form of the stamp: no fraction or one of 3, 6 or 9 digits, and the offset
    // written as "+00:00" rather than "Z". The check after it pins the exact value for this clock.
    static const std::regex stamp(R"("exported_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")");
    EXPECT_TRUE(std::regex_search(text, stamp));
    EXPECT_NE(text.find(R"("exported_at": "2026-01-31T08:00:00.123+00:00")"), std::string::npos);
    // The stamp is swapped for "@" on a copy, so everything else in the file is compared
    // literally, white space included.
    EXPECT_EQ(std::regex_replace(text, std::regex(R"("exported_at": "[^"]*")"), R"("exported_at": "@")"),
              kGoldenDefault);
    // Line ends stay a bare line feed on every platform; a file written in text mode on Windows
    // would fail here.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

TEST_F(ConfigIoTest, FailedExportNamesTheErrorAndLeavesNothingBehind) {
    run_engine();
    // The parent folder does not exist. The export has to report that and must not create the
    // folder on the way.
    const auto missing = config::export_config_command(*handle, file("no-folder") / "x.json", *clock);
    ASSERT_FALSE(missing);
    // `rfind` with position 0 can match only at the start, so this is a prefix test. The system's
    // own message follows the bar and varies by platform, hence only its presence is checked.
    EXPECT_EQ(missing.error().rfind("EXPORT_WRITE_FAILED|", 0), 0u) << missing.error();
    EXPECT_GT(missing.error().size(), std::string("EXPORT_WRITE_FAILED|").size());
    EXPECT_FALSE(std::filesystem::exists(file("no-folder")));
    // A directory in place of the target: the rename fails, nothing is lost around it.
    std::filesystem::create_directory(file("dir.json"));
    // Gives the directory some content, so that its survival can be checked after the failed
    // export.
    std::filesystem::create_directory(file("dir.json") / "inner");
    const auto onto_dir = config::export_config_command(*handle, file("dir.json"), *clock);
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error().rfind("EXPORT_WRITE_FAILED|", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(file("dir.json") / "inner"));
    // No temporary file is left beside the target.
    std::size_t entries = 0;
    // The iterator does not descend, so "inner" is not counted. The total covers both failed
    // exports: a leftover from either one would raise it above 1.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // only dir.json
}

TEST_F(ConfigIoTest, ExportThenImportRestoresTheSectionsAndCallsTheSideEffectsOnce) {
    auto c = config::default_config();
    // Fills the sections that are empty by default, so that the round trip has something to lose.
    // The display refers to the profile "work", which therefore has to be in the file as well.
    c.profiles.push_back(profile("work", "Work", 60));
    c.rules = {{"r1", "a.exe", config::RuleType::DimExempt, true}};
    c.displays = {{"D1", false, 20, config::DisplayMode::DimUnfocusedOnly, "work"}};
    // The theme is not exported. It must come through the import unchanged from the running
    // configuration, not fall back to a default.
    c.ui_theme.theme = "kept";
    run_engine(c);
    ASSERT_TRUE(config::export_config_command(*handle, file("out.json"), *clock));
    // Change the engine, then import the earlier file.
    ASSERT_TRUE(handle->request_apply_op(config::op::DeleteRules{{"r1"}}));
    auto summary = config::import_config_command(&effects, *handle, file("out.json"));
    ASSERT_TRUE(summary) << summary.error();
    // Two profiles are the default one plus "work"; the two hotkeys and five triggers are those of
    // the default configuration. The keys appear in this fixed order, not alphabetically.
    EXPECT_EQ(config::write_import_summary(*summary),
              R"({"profiles":2,"rules":1,"displays":1,"hotkeys":2,"triggers":5})");
    EXPECT_EQ(effects.calls, 1);
    // Both flags are set although only a rule was changed between export and import: an import
    // reports hotkeys and general settings as changed even when the file holds the same values.
    EXPECT_TRUE(effects.hotkeys_changed);
    EXPECT_TRUE(effects.general_changed);
    auto now = handle->request_config();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->profiles, c.profiles);
    EXPECT_EQ(now->rules, c.rules);
    EXPECT_EQ(now->displays, c.displays);
    EXPECT_EQ(now->triggers, c.triggers);
    EXPECT_EQ(now->ui_theme.theme, "kept");
}

// A file to import is read only up to 16 MiB: one byte more is refused unread, and the
// configuration stays as it was.
TEST_F(ConfigIoTest, AnImportFileAboveSixteenMebibytesIsRefusedAndChangesNothing) {
    auto c = config::default_config();
    c.profiles.push_back(profile("work", "Work", 60));
    run_engine(c);
    ASSERT_TRUE(config::export_config_command(*handle, file("out.json"), *clock));
    const std::string exported = read("out.json");
    // Makes the engine differ from the file. Without this, a refused import that was applied all
    // the same would go unnoticed in the comparison with `before`.
    ASSERT_TRUE(handle->request_apply_op(config::op::DeleteProfile{"work"}));
    const auto before = handle->request_config();
    ASSERT_TRUE(before);
    // Ties the constant to the number in the expected message: 16 * 1024 * 1024 is 16777216.
    ASSERT_EQ(config::kImportMaxBytes, 16u * 1024 * 1024);
    // The export padded with trailing white space to one byte above the bound.
    std::string padded = exported;
    // JSON allows white space after the document, so the 16777217 bytes are still valid content
    // and the size is the only reason to refuse them.
    padded.resize(config::kImportMaxBytes + 1, ' ');
    write("big.json", padded);
    const auto refused = config::import_config_command(&effects, *handle, file("big.json"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "IMPORT_READ_FAILED|the file is larger than 16777216 bytes");
    EXPECT_EQ(effects.calls, 0);
    EXPECT_EQ(handle->request_config().value(), *before);
    // Exactly at the bound the same file is read and imported.
    padded.resize(config::kImportMaxBytes);
    write("big.json", padded);
    const auto taken = config::import_config_command(&effects, *handle, file("big.json"));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->profiles, 2u);
    // The count goes from 0 to 1 here, so the refused attempt added nothing.
    EXPECT_EQ(effects.calls, 1);
}

// The summary counts the file's sections as read: a trigger of a profile the file lacks is
// dropped by the engine and still counted.
TEST_F(ConfigIoTest, SummaryCountsTheFileAsReadAlsoATriggerTheEngineDrops) {
    run_engine();
    // Both triggers carry the same impossible time, so the time cannot be what separates them.
    // Only "t" names a profile, "gone", that the file does not contain.
    write("in.json", R"({"app":"dunmora","schema_version":1,"profiles":[{"id":"p","name":"P","intensity":40,
      "color":[0,0,0],"animation":{"enabled":true,"duration_ms":180},"focus_mode":"SingleWindow","focus_limit":1,
      "appearance":null}],"active_profile_id":"p","rules":[],"displays":[],"hotkeys":[],"general":{"autostart":false,"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,"language":"en","follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true},
      "triggers":[{"id":"t","name":"T","enabled":true,"trigger":{"TimeOfDay":{"time":"25:00"}},
      "action":{"ActivateProfile":{"profile_id":"gone"}}},{"id":"u","name":"U","enabled":true,
      "trigger":{"TimeOfDay":{"time":"25:00"}},"action":"RemindBreak"}]})");
    auto summary = config::import_config_command(&effects, *handle, file("in.json"));
    ASSERT_TRUE(summary) << summary.error();
    // The fields are profiles, rules, displays, hotkeys and triggers, in that order; the 2
    // includes the trigger that is missing from the engine afterwards.
    EXPECT_EQ(*summary, (ImportSummary{1, 0, 0, 0, 2}));
    EXPECT_EQ(config::write_import_summary(*summary), R"({"profiles":1,"rules":0,"displays":0,"hotkeys":0,"triggers":2})");
    auto now = handle->request_config();
    ASSERT_TRUE(now);
    ASSERT_EQ(now->triggers.size(), 1u);
    EXPECT_EQ(now->triggers[0].id, "u");  // "25:00" kept: the import does not validate triggers
}

TEST_F(ConfigIoTest, ImportErrorsChangeNothing) {
    run_engine();
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // exact, or a prefix when it ends with '*'
    };
    // A valid profile section, used only by the import at the end that has to succeed.
    const std::string profiles =
        R"("profiles":[{"id":"p","name":"P","intensity":40,"color":[0,0,0],"animation":{"enabled":true,
        "duration_ms":180},"focus_mode":"SingleWindow","focus_limit":1,"appearance":null}],"active_profile_id":"p")";
    // The cases also fix the order of the checks. "Dunmora" with schema 2 reports the app, so the
    // app comes before the schema. An app that is not text, such as 5, is passed over and the
    // schema decides. A schema of 1.0 or -1, or an array as root, counts as missing. The sections
    // are read only after that, and an empty profile list is reported last.
    std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{}", "IMPORT_INVALID_JSON|*"},
        {"not UTF-8", "{\"app\":\"\xC3\x28\"}", "IMPORT_READ_FAILED|stream did not contain valid UTF-8"},
        {"not JSON", "{\n  \"app\": ,\n}", "IMPORT_INVALID_JSON|*"},
        {"wrong app in other case", R"({"app":"Dunmora","schema_version":2})", "IMPORT_WRONG_APP|Dunmora"},
        {"schema as a fraction", R"({"app":"dunmora","schema_version":1.0})", "IMPORT_SCHEMA_MISMATCH|missing|1"},
        {"schema 2", R"({"app":5,"schema_version":2})", "IMPORT_SCHEMA_MISMATCH|2|1"},
        {"schema negative", R"({"schema_version":-1})", "IMPORT_SCHEMA_MISMATCH|missing|1"},
        {"root array", R"([{"schema_version":1}])", "IMPORT_SCHEMA_MISMATCH|missing|1"},
        {"invalid section", R"({"schema_version":1,"profiles":5})", "IMPORT_INVALID|*"},
        {"no profiles", R"({"schema_version":1,"profiles":[],"active_profile_id":"","rules":[],"displays":[],
          "hotkeys":[],"general":{"autostart":false,"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,"language":"en","follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true}})", "IMPORT_NO_PROFILES"},
        {"missing file", "", "IMPORT_READ_FAILED|*"},
    };
    // Values the parser cannot hold or read are the file's JSON error, as a syntax error is;
    // bytes that are not UTF-8 fail the reading first.
    for (const auto& hostile : hostile_values())
        cases.push_back({hostile.name, R"({"app":"dunmora","schema_version":1,"profiles":[{"intensity":)" + hostile.text + "}]}",
                         hostile.name == "invalid UTF-8" ? "IMPORT_READ_FAILED|stream did not contain valid UTF-8"
                                                         : "IMPORT_INVALID_JSON|*"});
    // Taken once, before the loop, so a change caused by one case would also fail the cases after
    // it.
    const auto before = handle->request_config();
    ASSERT_TRUE(before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path path = file("in.json");
        // Empty bytes mark the case of the missing file: "absent.json" is never written, whereas
        // "in.json" is still there from the case before.
        if (c.bytes.empty()) path = file("absent.json");
        else write("in.json", c.bytes);
        auto result = config::import_config_command(&effects, *handle, path);
        ASSERT_FALSE(result);
        if (c.error.ends_with('*')) {
            // Drops the '*' and compares the rest as a prefix; parser messages are too detailed to
            // pin in full.
            EXPECT_EQ(result.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error);
        }
        if (result.error().starts_with("IMPORT_INVALID_JSON|")) {
            // Whatever the parser's wording, a JSON error has to end with the position, so that a
            // user can find the spot in the file.
            EXPECT_TRUE(std::regex_search(result.error(), std::regex(" at line \\d+ column \\d+$"))) << result.error();
        }
        EXPECT_EQ(effects.calls, 0);
        EXPECT_EQ(handle->request_config().value(), *before);
    }
    // Without "app" and with the schema 1 it is read.
    write("in.json", "{\"schema_version\":1," + profiles + R"(,"rules":[],"displays":[],"hotkeys":[],)" +
                         R"("general":{"autostart":false,"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,"language":"en","follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true})" + "}");
    EXPECT_TRUE(config::import_config_command(&effects, *handle, file("in.json")));
}

}  // namespace
}  // namespace dunmora::testing
