// The settings page's side of the bridge against the real program (dunmora.exe under Wine,
// started with store.json's profile "Work" at 50 % active): bridge_app_client URL_FILE waits
// for the file the program writes (see bridge/url_file.hpp), connects to the address in it
// and checks get_os, get_state, set_intensity with its "engine-state-changed" event, and that
// a wrong secret is turned away. The program goes on running; the caller looks at the overlay.
#include <gtest/gtest.h>

#include "bridge/bridge_client.hpp"
#include "json/parse.hpp"

namespace dunmora::testing {
namespace {

using namespace std::chrono_literals;

// Steps through Wine take longer than in-process ones.
constexpr auto kWineStep = 15s;

PageAddress address;

std::unique_ptr<WsClient> client(const std::string& secret = address.secret) {
    return page_client(address.port, secret);
}

std::optional<std::string> call_text(WsClient& c, int id, const std::string& cmd, const std::string& args = "{}") {
    return invoke_text(c, id, cmd, args, kWineStep);
}

std::optional<json::Value> call(WsClient& c, int id, const std::string& cmd, const std::string& args = "{}") {
    return invoke(c, id, cmd, args, kWineStep);
}

TEST(AppBridge, GetOs) {
    auto c = client();
    ASSERT_TRUE(c);
    EXPECT_EQ(call_text(*c, 1, "get_os"), R"({"t":"reply","id":1,"ok":true,"value":"windows"})");
}

TEST(AppBridge, GetStateIsTheStoredProfile) {
    auto c = client();
    ASSERT_TRUE(c);
    auto r = call(*c, 1, "get_state");
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["ok"], true) << r->dump();
    const json::Value& s = (*r)["value"];
    ASSERT_TRUE(s.is_object()) << r->dump();
    for (const char* key : {"enabled", "intensity", "active_profile_id", "profiles", "pause_reason", "displays",
                            "ax_trusted", "presentation", "force_break"})
        EXPECT_TRUE(s.contains(key)) << key << " in " << s.dump();
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["intensity"], 50);
    EXPECT_EQ(s["active_profile_id"], "work");
    ASSERT_TRUE(s["profiles"].is_array());
    ASSERT_EQ(s["profiles"].size(), 2u);
    EXPECT_EQ(s["profiles"][0]["name"], "Work");
    EXPECT_EQ(s["profiles"][1]["name"], "Night");
    EXPECT_EQ(s["pause_reason"], nullptr);
    EXPECT_EQ(s["ax_trusted"], nullptr);
    ASSERT_TRUE(s["displays"].is_array());
    EXPECT_GE(s["displays"].size(), 1u);
}

TEST(AppBridge, SetIntensityIsAnnouncedToTheOtherWindow) {
    auto watching = client();
    ASSERT_TRUE(watching);
    ASSERT_TRUE(call(*watching, 1, "get_os"));  // its hello is in
    auto asking = client();
    ASSERT_TRUE(asking);
    EXPECT_EQ(call_text(*asking, 2, "set_intensity", R"({"intensity":30})"),
              R"({"t":"reply","id":2,"ok":true,"value":null})");
    std::optional<std::string> m;
    while ((m = watching->read(kWineStep)) && m->find(R"("event":"engine-state-changed")") == std::string::npos) {
    }
    ASSERT_TRUE(m) << "no engine-state-changed event";
    auto event = json::parse(*m);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["payload"]["intensity"], 30) << *m;
    EXPECT_EQ((*event)["payload"]["enabled"], true) << *m;
    auto after = call(*asking, 3, "get_state");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["value"]["intensity"], 30);
}

TEST(AppBridge, WrongSecretIsTurnedAway) {
    std::string wrong = address.secret;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto refused = client(wrong);
    ASSERT_TRUE(refused);  // the upgrade itself is open; the hello decides
    refused->send(R"({"t":"invoke","id":1,"cmd":"get_os","args":{}})");
    std::optional<std::string> m;
    while ((m = refused->read(kWineStep))) EXPECT_EQ(m->find(R"("t":"reply")"), std::string::npos) << *m;
    EXPECT_FALSE(refused->timed_out) << "the connection with a wrong secret was not ended";
    // The program still serves the right secret.
    auto c = client();
    ASSERT_TRUE(c);
    EXPECT_EQ(call_text(*c, 9, "get_os"), R"({"t":"reply","id":9,"ok":true,"value":"windows"})");
}

}  // namespace
}  // namespace dunmora::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bridge_app_client URL_FILE\n");
        return 2;
    }
    auto address = dunmora::testing::wait_for_page_address(argv[1], std::chrono::seconds(60));
    if (!address) return 2;
    dunmora::testing::address = *address;
    return RUN_ALL_TESTS();
}
