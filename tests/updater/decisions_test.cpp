// Semantic versions, the manifest, the installer's file name, folder and passive command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/updater/installer.hpp"
#include "desktop/updater/manifest.hpp"
#include "desktop/updater/semver.hpp"
#include "desktop/updater/updater.hpp"
#include "infra/http/client.hpp"
#include "infra/updater_clean.hpp"

namespace dunmora::desktop::updater {
namespace {

// Gives literal inputs to the updater's decisions and compares the answers with literal
// expectations; no server and no installer takes part. Version strings go through `v`, manifests
// through parse_manifest, and addresses through installer_file or check_update_address. Most tests
// are tables whose rows pair an input with its verdict, and the input is streamed into the failure
// message, so a failing row names itself. The tests share no fixture; the one thing that outlives
// a call is the static text in manifest_with.
Version v(const char* text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text;
    // EXPECT_TRUE does not stop the test, so a refused literal still needs something to return;
    // the default Version lets the caller go on to its own checks.
    return parsed.value_or(Version{});
}

TEST(SemanticVersion, ParsesTheStrictForm) {
    // The first hyphen opens the pre-release and the plus sign closes it. Later hyphens belong to
    // their identifier, so "rc.1.x-y" splits at its dots into three parts, while "build.7" stays
    // one string.
    const auto full = v("1.20.3-rc.1.x-y+build.7");
    EXPECT_EQ(full.major, 1u);
    EXPECT_EQ(full.minor, 20u);
    EXPECT_EQ(full.patch, 3u);
    EXPECT_EQ(full.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(full.build, "build.7");
    // The refusals cover a wrong count of numbers, leading zeros (also in the numeric identifier
    // "01"), empty identifiers, a character outside letters, digits and hyphen, spaces at either
    // end, a sign, and a twenty-digit number that exceeds 64 bits.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.2", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                            "1.0.0-a..b", "1.0.0+", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "1.-1.0", "a.b.c",
                            "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
    // Numeric identifiers rank below textual ones (alpha.1 before alpha.beta) and compare as
    // numbers (beta.2 before beta.11). A pre-release ranks below its release, which puts 1.0.1-0
    // between 1.0.0 and 1.0.1.
    const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                                "1.0.1-0", "1.0.1", "1.0.2", "1.1.0", "1.10.0", "2.0.0"};
    // The list's order is the expectation: all 14 x 14 pairs are compared, in both directions and
    // each with itself. For i = 4 and j = 5, beta.2 against beta.11 must give less, as 4 <=> 5
    // does.
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j)
            EXPECT_EQ(compare(v(ascending[i]), v(ascending[j])), i <=> j) << ascending[i] << " vs " << ascending[j];
    // Build metadata takes no part in precedence, so an equal result does not mean that the two
    // texts are the same.
    EXPECT_EQ(compare(v("1.0.1+a"), v("1.0.1+b")), std::strong_ordering::equal);
}

const char* manifest_with(const char* version) {
    // The returned pointer points into this static string, so the next call overwrites it: parse
    // the text before asking for another. The version goes in unescaped and must hold no quote or
    // backslash.
    static std::string text;
    text = std::string(R"({"version":")") + version +
           R"(","notes":"Fixes.\nMore.","pub_date":"2026-12-01T10:00:00Z","platforms":{"windows-x86_64":{"url":"https://dl.example/dunmora_1_setup.exe","signature":"c2ln"}}})";
    return text.c_str();
}

TEST(Manifest, OnlyAStrictlyNewerVersionIsAnUpdate) {
    // The table below is written for a current version of 1.0.1. When kCurrentVersion moves, its
    // rows have to move too.
    const auto current = v(kCurrentVersion);
    // A pre-release of a later version is offered, since 1.0.2-rc.1 ranks above 1.0.1. A rebuilt
    // 1.0.1 compares equal and is not.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1.0.2", true},   {"1.1.0", true},       {"2.0.0", true},         {"1.0.2-rc.1", true},
        {"1.0.1", false},  {"1.0.1+rebuilt", false}, {"1.0.1-rc.9", false}, {"1.0.0", false},
        {"0.9.9", false},
    };
    for (const auto& [version, newer] : cases) {
        const auto m = parse_manifest(manifest_with(version));
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(offers_update(*m, current), newer) << version;
    }
}

TEST(Manifest, ReadsItsFieldsAndRefusesBrokenOnes) {
    const auto m = parse_manifest(manifest_with("1.2.0"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version_text, "1.2.0");
    EXPECT_EQ(m->notes, "Fixes.\nMore.");
    EXPECT_EQ(m->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(m->url, "https://dl.example/dunmora_1_setup.exe");
    EXPECT_EQ(m->signature, "c2ln");

    // A null field and a missing one read the same: notes is null here, pub_date is left out, and
    // both come back without a value.
    const auto bare = parse_manifest(
        R"({"version":"1.2.0","notes":null,"platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->date);

    // A full version, a windows-x86_64 entry and a non-empty url with a signature are required. An
    // optional field of the wrong type spoils the whole manifest: notes may be null or absent, but
    // not 5.
    for (const char* bad : {
             "", "[]", "{", R"({"platforms":{}})",
             R"({"version":"1.2","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
             R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
             R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u"}}})",
             R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"","signature":"s"}}})",
             R"({"version":"1.2.0","notes":5,"platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
             R"({"version":1,"platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         })
        EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(Installer, FileNameComesFromThePlainLastSegmentOnly) {
    // The query and the fragment are cut off before the name is taken, so "dunmora.msi?sig=1#x"
    // gives "dunmora.msi". The extension is matched without regard to case, while the name keeps
    // its spelling.
    const std::vector<std::tuple<const char*, const char*, InstallerKind>> good = {
        {"https://dl.example/releases/dunmora_1.0.2_x64-setup.exe", "dunmora_1.0.2_x64-setup.exe", InstallerKind::Exe},
        {"https://dl.example/dunmora.msi?sig=1#x", "dunmora.msi", InstallerKind::Msi},
        {"http://127.0.0.1:8080/Setup.EXE", "Setup.EXE", InstallerKind::Exe},
    };
    for (const auto& [url, name, kind] : good) {
        const auto f = installer_file(url);
        ASSERT_TRUE(f) << url;
        EXPECT_EQ(f->name, name);
        EXPECT_EQ(f->kind, kind);
    }
    // The name becomes a file name on Windows, where a backslash separates folders and a colon
    // opens an alternate stream. Percent escapes are refused, not decoded, and an extension with
    // nothing before it is no name.
    for (const char* bad : {"https://dl.example/", "https://dl.example", "https://dl.example/setup.zip",
                            "https://dl.example/..%2f..%2fsetup.exe", "https://dl.example/a%20b.exe",
                            "https://dl.example/.exe", "https://dl.example/dir\\setup.exe", "https://dl.example/x.exe:ads",
                            "https://dl.example/setup.exe/"})
        EXPECT_FALSE(installer_file(bad)) << bad;
}

TEST(Installer, PassiveCommandLines) {
    // An .exe is started by its own path. An .msi is not a program, so msiexec.exe comes first and
    // the path becomes an argument. Both use the full path, not the bare name.
    EXPECT_EQ(passive_command({"s.exe", InstallerKind::Exe}, "C:\\t\\s.exe"),
              (std::vector<std::string>{"C:\\t\\s.exe", "/P"}));
    EXPECT_EQ(passive_command({"s.msi", InstallerKind::Msi}, "C:\\t\\s.msi"),
              (std::vector<std::string>{"msiexec.exe", "/i", "C:\\t\\s.msi", "/passive"}));
}

TEST(Installer, TheFolderIsKeptTodayAndCleanedLater) {
    // The name is made in the updater and recognised by the cleaner in infra, so both must agree
    // on its form. The day in it decides: 20261215 is kept on that day and is a leftover on
    // 20261216.
    const auto name = installer_folder_name("20261215", "0a4ae15e6f029f45");
    EXPECT_EQ(name, "dunmora-updater-20261215-0a4ae15e6f029f45");
    EXPECT_FALSE(infra::is_updater_leftover(name, "20261215"));
    EXPECT_TRUE(infra::is_updater_leftover(name, "20261216"));
}

// Updates come over https; plain http only from this machine (the tests' servers).
TEST(UpdateAddress, HttpsOrThisMachineOnly) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://download.dunmora.app/dunmora-latest.json", true},
        {"HTTPS://Download.Example/dunmora-setup.msi", true},
        {"https://192.0.2.7:8443/x.exe", true},
        {"http://127.0.0.1:8080/dunmora-latest.json", true},
        {"http://127.0.0.1/x.msi", true},
        {"http://[::1]:9000/x.exe", true},
        {"http://localhost:3000/x.exe", true},
        {"http://LocalHost/x.exe", true},
        {"http://download.dunmora.app/dunmora-latest.json", false},
        {"http://192.0.2.7/x.exe", false},
        {"http://127.0.0.2/x.exe", false},
        {"http://0.0.0.0/x.exe", false},
        {"http://[::2]/x.exe", false},
        {"http://localhost.example/x.exe", false},
        {"http://127.0.0.1.example/x.exe", false},
        {"http://127.0.0.1@download.example/x.exe", false},
        {"http://download.example/127.0.0.1/x.exe", false},
        {"https:///x.exe", false},
        {"ftp://127.0.0.1/x.exe", false},
        {"file:///C:/x.exe", false},
        {"//download.example/x.exe", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) {
        const auto checked = infra::http::check_update_address(address);
        EXPECT_EQ(static_cast<bool>(checked), allowed) << address;
        // A refusal has to quote the address. The empty one is skipped, because a search for empty
        // text succeeds in whatever message there is.
        if (!allowed && *address) {
            EXPECT_NE(checked.error().find(address), std::string::npos) << checked.error();
        }
    }
}

TEST(Settings, TheContextForm) {
    Settings s;
    s.endpoint = "https://dl.example/dunmora-latest.json";
    s.pubkey_base64 = "a2V5";
    // The comparison is on the dumped text, so key names, their order and the nesting under
    // "windows" are all part of what is checked.
    EXPECT_EQ(settings_json(s).dump(),
              R"({"endpoints":["https://dl.example/dunmora-latest.json"],"pubkey":"a2V5","windows":{"installMode":"passive"}})");
    // These are the values built into the program. The length and the parse together catch a key
    // that was cut short or damaged; 152 base64 characters stand for 112 to 114 bytes of key file
    // text.
    const auto built = build_settings();
    EXPECT_TRUE(built.endpoint.ends_with("/dunmora-latest.json")) << built.endpoint;
    EXPECT_EQ(built.pubkey_base64.size(), 152u);
    EXPECT_TRUE(parse_public_key_base64(built.pubkey_base64)) << built.pubkey_base64;
    EXPECT_EQ(built.current_version, "1.0.1");
}

}  // namespace
}  // namespace dunmora::desktop::updater
