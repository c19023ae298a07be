/*
 * Checks the lookup of application icons through a disk cache of PNG files. get_app_icons_task
 * answers a name from its cache file when that holds a complete PNG within the size limit, and
 * passes the remaining names to the icon provider in one call. Icons found there are written to
 * the cache and returned as data addresses, while names without an icon are answered with nullopt.
 * Cache trouble must never cost the caller an icon, so several tests damage or block the files.
 * FakeIcons records the calls, which shows whether an answer came from disk or from extraction.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "infra/icon_cache.hpp"
#include "platform/png.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zlib_png.hpp"
#include "util/base64.hpp"

namespace dunmora::infra {
namespace {

namespace fs = std::filesystem;

// Builds a valid 2 x 2 image, whose four RGBA pixels take 16 bytes. Different shades give
// different PNGs, so a test can tell which source an icon came from.
std::string png_of(std::uint8_t shade) {
    return testing::encode_png(platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, shade)});
}

// The in-memory icon map and extraction, recorded.
class FakeIcons final : public platform::AppIconProvider {
public:
    std::map<std::string, std::string> running;  // name -> PNG of a running program
    // One inner list per call, so tests can check the number of calls as well as the names and
    // their order.
    std::vector<std::vector<std::string>> extract_calls;
    std::vector<std::pair<std::string, std::string>> remembered;

    // Every requested name gets an entry, with nullopt for a program that is not in the running
    // map.
    platform::IconMap extract_app_icons(const std::vector<std::string>& names) override {
        extract_calls.push_back(names);
        platform::IconMap out;
        for (const auto& name : names) {
            auto found = running.find(name);
            out[name] = found == running.end() ? std::nullopt : std::optional<std::string>(found->second);
        }
        return out;
    }
    void remember_icon(const std::string& name, std::string png) override { remembered.emplace_back(name, png); }
};

// Gives each test its own application data root and an empty recorder. temp must stay declared
// before paths, because members are initialised in order and paths is built from temp.path().
class IconCacheTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    desktop::FixedPaths paths{temp.path(), temp.path() / "local", temp.path() / "tmp"};
    fs::path base() const { return temp.path() / desktop::kAppIdentifier; }
    fs::path cache() const { return base() / "icon_cache"; }
    FakeIcons icons;
};

TEST(IconCacheName, LowerCasedSipHashOfTheNameWithAnFfByte) {
    // The fixed hash text matters beyond this test: with a different one, icons already stored on
    // disk would no longer be found.
    EXPECT_EQ(icon_cache_file_name("abc"), "ef09e0f4895a251d.png");
    EXPECT_EQ(icon_cache_file_name("ABC"), "ef09e0f4895a251d.png");
    EXPECT_EQ(icon_cache_file_name("aBc"), "ef09e0f4895a251d.png");
    // Only ASCII letters are lowered: "É" and "é" are different names.
    EXPECT_NE(icon_cache_file_name("\xC3\x89"), icon_cache_file_name("\xC3\xA9"));
    const std::string empty = icon_cache_file_name("");
    // 16 hexadecimal digits and the four characters of ".png" make 20, for an empty name as well.
    EXPECT_EQ(empty.size(), 20u);
    EXPECT_EQ(empty.substr(16), ".png");
    EXPECT_EQ(icon_cache_path("/base", "abc"), fs::path("/base") / "icon_cache" / "ef09e0f4895a251d.png");
}

TEST_F(IconCacheTest, AMissIsExtractedStoredUnderTheLowerCasedNameAndAnsweredAsADataAddress) {
    const std::string png = png_of(10);
    icons.running = {{"Code", png}};
    const auto reply = get_app_icons_task(paths, {"Code"}, icons);
    const std::string url = "data:image/png;base64," + util::base64_encode(png);
    // The reply is keyed by the spelling that was asked for, "Code", although the file name comes
    // from the lower-cased form.
    EXPECT_EQ(reply, (std::map<std::string, std::optional<std::string>>{{"Code", url}}));
    EXPECT_EQ(testing::read_text(cache() / icon_cache_file_name("code")), png);
    EXPECT_EQ(fs::directory_iterator(cache())->path().filename(), icon_cache_file_name("code"));

    // Later, and in another letter case: answered from the file without extracting, and the
    // in-memory map learns the name.
    FakeIcons after_restart;
    const auto again = get_app_icons_task(paths, {"code"}, after_restart);
    EXPECT_EQ(again, (std::map<std::string, std::optional<std::string>>{{"code", url}}));
    EXPECT_TRUE(after_restart.extract_calls.empty());
    // The map receives the raw PNG bytes, not the data address that goes into the reply.
    EXPECT_EQ(after_restart.remembered, (std::vector<std::pair<std::string, std::string>>{{"code", png}}));
}

TEST_F(IconCacheTest, ANameWithoutIconAnswersNoneAndWritesNothingUntilAFileAppears) {
    const auto reply = get_app_icons_task(paths, {"ghost"}, icons);
    EXPECT_EQ(reply, (std::map<std::string, std::optional<std::string>>{{"ghost", std::nullopt}}));
    // Not even the cache folder is created when there is no icon to store.
    EXPECT_FALSE(fs::exists(cache()));

    const std::string png = png_of(20);
    testing::write_text(cache() / icon_cache_file_name("ghost"), png);
    const auto later = get_app_icons_task(paths, {"ghost"}, icons);
    EXPECT_EQ(later.at("ghost"), "data:image/png;base64," + util::base64_encode(png));
    EXPECT_EQ(icons.extract_calls.size(), 1u);  // only the first request extracted
}

TEST_F(IconCacheTest, ATruncatedOrCorruptFileIsExtractedAgainAndReplaced) {
    const std::string png = png_of(30);
    // Without its last five bytes the PNG loses the checksum and one type byte of its closing IEND
    // chunk. Its signature is intact, so looking at the start of the file would not be enough to
    // reject it.
    for (const std::string& bad : {png.substr(0, png.size() - 5), std::string("not a png"), std::string()}) {
        testing::write_text(cache() / icon_cache_file_name("code"), bad);
        FakeIcons fresh;
        fresh.running = {{"code", png}};
        const auto reply = get_app_icons_task(paths, {"code"}, fresh);
        EXPECT_EQ(reply.at("code"), "data:image/png;base64," + util::base64_encode(png));
        EXPECT_EQ(fresh.extract_calls, (std::vector<std::vector<std::string>>{{"code"}}));
        EXPECT_EQ(testing::read_text(cache() / icon_cache_file_name("code")), png);
    }
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);
}

// A cache file above the bound is not read even when it is a whole PNG: the icon is
// extracted again and the file replaced.
TEST_F(IconCacheTest, AnOversizedCacheFileIsExtractedAgainAndReplaced) {
    // Noise does not compress: a 1100 x 1000 image makes a PNG above 4 MiB.
    std::vector<std::uint8_t> noise(1100u * 1000u * 4u);
    // A fixed seed gives the same noise in every run. The unsigned arithmetic wraps at 32 bits,
    // and the top byte is used because the low bits of such a generator repeat after short
    // periods.
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const std::string big = testing::encode_png(platform::RgbaImage{1100, 1000, std::move(noise)});
    // These two checks make size the only possible reason for refusal: the file is above the limit
    // and otherwise a whole PNG.
    ASSERT_GT(big.size(), kIconCacheMaxBytes);
    ASSERT_TRUE(platform::is_complete_png(big));
    testing::write_text(cache() / icon_cache_file_name("code"), big);
    const std::string png = png_of(50);
    icons.running = {{"code", png}};
    const auto reply = get_app_icons_task(paths, {"code"}, icons);
    EXPECT_EQ(reply.at("code"), "data:image/png;base64," + util::base64_encode(png));
    EXPECT_EQ(icons.extract_calls, (std::vector<std::vector<std::string>>{{"code"}}));
    EXPECT_EQ(testing::read_text(cache() / icon_cache_file_name("code")), png);
}

TEST_F(IconCacheTest, WithoutAnApplicationDataFolderIconsAreStillAnsweredAndNothingIsWritten) {
    desktop::FixedPaths no_app_data(std::nullopt, temp.path() / "local", temp.path() / "tmp");
    const std::string png = png_of(40);
    icons.running = {{"code", png}};
    const auto reply = get_app_icons_task(no_app_data, {"code", "ghost"}, icons);
    EXPECT_EQ(reply.at("code"), "data:image/png;base64," + util::base64_encode(png));
    EXPECT_EQ(reply.at("ghost"), std::nullopt);
    // With no folder to look in, both names count as misses and go out in one call, in the order
    // requested.
    EXPECT_EQ(icons.extract_calls, (std::vector<std::vector<std::string>>{{"code", "ghost"}}));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(IconCacheTest, AFolderThatCannotBeCreatedSkipsTheWriteButAnswers) {
    // A plain file now occupies the path of the application data folder, so the cache folder below
    // it cannot be made.
    testing::write_text(base(), "a file where the folder should be");
    const std::string png = png_of(50);
    icons.running = {{"code", png}};
    const auto reply = get_app_icons_task(paths, {"code"}, icons);
    EXPECT_EQ(reply.at("code"), "data:image/png;base64," + util::base64_encode(png));
    EXPECT_TRUE(fs::is_regular_file(base()));
}

TEST_F(IconCacheTest, AFailedWriteIsLoggedAtDebugLevel) {
    // The entry can neither be read as a cached icon nor be replaced by a file, so the lookup
    // misses and the later write fails.
    fs::create_directories(cache() / icon_cache_file_name("code"));  // a folder in the file's place
    const std::string png = png_of(60);
    icons.running = {{"code", png}};
    testing::LogCapture logs;
    const auto reply = get_app_icons_task(paths, {"code"}, icons);
    EXPECT_EQ(reply.at("code"), "data:image/png;base64," + util::base64_encode(png));
    bool logged = false;
    // Only the beginning of the message is compared, because the reason after the colon comes from
    // the failed write.
    for (const auto& r : logs.records())
        if (r.level == log::Level::Debug && r.target == "dunmora_lib::infra::icon_cache" &&
            r.message.starts_with("[IconCache] write failed for code: "))
            logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(IconCacheTest, EveryNameOnceHitsAndMissesTogetherEmptyRequestEmptyReply) {
    EXPECT_TRUE(get_app_icons_task(paths, {}, icons).empty());
    const std::string cached = png_of(70), running = png_of(80);
    testing::write_text(cache() / icon_cache_file_name("a"), cached);
    icons.running = {{"b", running}};
    // "b" is asked for twice, and "a" and "A" share one cache file. The five names give four reply
    // entries, since the map is keyed by exact spelling.
    const auto reply = get_app_icons_task(paths, {"b", "a", "c", "b", "A"}, icons);
    EXPECT_EQ(reply, (std::map<std::string, std::optional<std::string>>{
                         {"A", "data:image/png;base64," + util::base64_encode(cached)},
                         {"a", "data:image/png;base64," + util::base64_encode(cached)},
                         {"b", "data:image/png;base64," + util::base64_encode(running)},
                         {"c", std::nullopt}}));
    ASSERT_EQ(icons.extract_calls.size(), 1u);
    // Each miss is extracted once, in order of first appearance.
    EXPECT_EQ(icons.extract_calls[0], (std::vector<std::string>{"b", "c"}));
    // "b" is no longer missing here, because the call above has stored its icon.
    EXPECT_EQ(uncached_icon_names({"b", "a", "A", "c"}, base()), (std::vector<std::string>{"c"}));
    // Without a base folder nothing can be cached, so every name is returned.
    EXPECT_EQ(uncached_icon_names({"a", "z"}, std::nullopt), (std::vector<std::string>{"a", "z"}));
}

}  // namespace
}  // namespace dunmora::infra
