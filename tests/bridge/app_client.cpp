// The settings page's side of the bridge against the real program (dunmora.exe under Wine,
// started with store.json's profile "Work" at 50 % active). Every mode waits for the file the
// program writes (see bridge/url_file.hpp) and connects to the address in it:
//   bridge_app_client URL_FILE
//       get_os, get_state, set_intensity with its "engine-state-changed" event, and a wrong
//       secret turned away. The program goes on running; the caller looks at the overlay.
//   bridge_app_client URL_FILE restart
//       set_intensity 90, then "plugin:process|restart" as window "main": the program ends
//       the connection as it ends. The caller looks for the new instance.
//   bridge_app_client URL_FILE install
//       "plugin:updater|check" finds version 1.0.2, then "plugin:updater|download_and_install"
//       as window "main": its progress comes on the channel, its success reply follows, and
//       the program ends the connection as it ends for the installer. The caller looks at the
//       installer's log.
//   bridge_app_client URL_FILE opener WINDOWS_PATH
//       "plugin:opener|reveal_item_in_dir" succeeds for that existing file and fails for a
//       missing one and for a relative path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge_client.hpp"
#include "json/parse.hpp"
#include "support/strict_run.hpp"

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

// The restart is the program's own end and new start: the reply may not come before the
// connection ends, the end must.
TEST(AppRestart, SentByWindowMainEndsTheProgramsConnection) {
    auto c = client();
    ASSERT_TRUE(c);
    EXPECT_EQ(call_text(*c, 1, "set_intensity", R"({"intensity":90})"), R"({"t":"reply","id":1,"ok":true,"value":null})");
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":2,"cmd":"plugin:process|restart","args":{}})"));
    std::optional<std::string> m;
    while ((m = c->read(2 * kWineStep))) {
        auto v = json::parse(*m);
        ASSERT_TRUE(v) << *m;
        if ((*v)["t"] == "reply") {
            EXPECT_EQ((*v)["ok"], true) << *m;
        }
    }
    EXPECT_FALSE(c->timed_out) << "the program did not end the connection after the restart";
}

// After a verified installation the program ends: the connection must end, the success
// reply must come before that (the command's thread ends before the bridge does), and the
// download's progress must have come on the channel.
TEST(AppInstall, SentByWindowMainDownloadsInstallsAndEndsTheProgram) {
    auto c = client();
    ASSERT_TRUE(c);
    auto found = call(*c, 1, "plugin:updater|check");
    ASSERT_TRUE(found);
    ASSERT_EQ((*found)["ok"], true) << found->dump();
    ASSERT_TRUE((*found)["value"].is_object()) << found->dump();
    EXPECT_EQ((*found)["value"]["version"], "1.0.2") << found->dump();
    ASSERT_TRUE(c->send(R"({"t":"invoke","id":2,"cmd":"plugin:updater|download_and_install","args":{"onEvent":"__CHANNEL__:7"}})"));
    std::vector<std::string> events;
    bool replied = false;
    std::optional<std::string> m;
    while ((m = c->read(2 * kWineStep))) {
        auto v = json::parse(*m);
        ASSERT_TRUE(v) << *m;
        if ((*v)["t"] == "reply") {
            EXPECT_EQ((*v)["id"], 2) << *m;
            EXPECT_EQ((*v)["ok"], true) << *m;
            replied = true;
        } else if ((*v)["t"] == "channel" && (*v)["id"] == 7) {
            events.push_back((*v)["message"]["event"].get<std::string>());
        }
    }
    EXPECT_FALSE(c->timed_out) << "the program did not end the connection after the installation";
    EXPECT_TRUE(replied) << "the connection ended without the installation's reply";
    ASSERT_FALSE(events.empty()) << "no progress on the channel";
    EXPECT_EQ(events.front(), "Started");
    EXPECT_EQ(events.back(), "Finished");
}

std::string reveal_file;

std::string reveal_args(const std::string& path) {
    return json::Value({{"paths", json::Value::array({path})}}).dump();
}

TEST(AppOpener, RevealsAnExistingFileAndRefusesOthers) {
    auto c = client();
    ASSERT_TRUE(c);
    EXPECT_EQ(call_text(*c, 1, "plugin:opener|reveal_item_in_dir", reveal_args(reveal_file)),
              R"({"t":"reply","id":1,"ok":true,"value":null})");
    int id = 2;
    for (const std::string& path : {reveal_file + ".missing", std::string("relative\\file.txt")}) {
        auto r = call(*c, id++, "plugin:opener|reveal_item_in_dir", reveal_args(path));
        ASSERT_TRUE(r) << path;
        EXPECT_EQ((*r)["ok"], false) << path;
        EXPECT_EQ((*r)["error"], "path does not exist: " + path);
    }
}

}  // namespace
}  // namespace dunmora::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string mode = argc > 2 ? argv[2] : "checks";
    const bool known = (mode == "checks" && argc == 2) || (mode == "restart" && argc == 3) ||
                       (mode == "install" && argc == 3) || (mode == "opener" && argc == 4);
    if (!known) {
        std::fprintf(stderr, "usage: bridge_app_client URL_FILE [restart | install | opener WINDOWS_PATH]\n");
        return 2;
    }
    auto address = dunmora::testing::wait_for_page_address(argv[1], std::chrono::seconds(60));
    if (!address) return 2;
    dunmora::testing::address = *address;
    if (mode == "opener") dunmora::testing::reveal_file = argv[3];
    GTEST_FLAG_SET(filter, mode == "checks"    ? "AppBridge.*"
                           : mode == "restart" ? "AppRestart.*"
                           : mode == "install" ? "AppInstall.*"
                                               : "AppOpener.*");
    return dunmora::testing::run_all_tests_strictly();
}
