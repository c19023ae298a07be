// The test host's updater: address and key from the environment, installers recorded, not run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/updater/plugin.hpp"
#include "desktop/updater/scripted.hpp"
#include "json/value.hpp"
#include "support/temp_dir.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/signer.hpp"
#include "util/base64.hpp"

namespace dunmora::desktop::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateServer;
using testing::Route;

// Runs the plugin as the test host sets it up: the address and the key come from a map that plays
// the environment, the manifest and installer from a loopback server, and an install becomes a
// JSON record instead of a process. A test builds a call, hands it to invoke, and waits; replies,
// channel messages, records and the end of the program all gather in one Outcome under its mutex.
// Installing needs an earlier check on the same plugin, since the check finds the update to
// download.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<util::Expected<json::Value>> replies;
    std::vector<json::Value> records;
    std::vector<std::string> events;
    int ends = 0;

    // The callbacks keep a pointer to this Outcome, so it must outlive the plugin. In the tests
    // the plugin is a local and the Outcome a fixture member, so the plugin goes first.
    ipc::Invocation call(const std::string& command, json::Value args) {
        ipc::Invocation c;
        c.command = "plugin:updater|" + command;
        c.args = std::move(args);
        c.window = "main";
        c.reply = [this](util::Expected<json::Value> r) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(r));
            changed.notify_all();
        };
        c.send_channel = [this](std::string_view, std::string message) {
            std::lock_guard lock(mutex);
            // A message without an event name is kept as "?", so it still shows in the order of
            // events.
            events.push_back(json::Value::parse(message).value("event", "?"));
            return true;
        };
        return c;
    }
    // Replies pile up over a test, so n counts from its start: 1 after the check, 2 after the
    // install. The predicate looks at the stored state, so a reply that came before the wait is
    // not missed; a timeout returns false.
    bool wait_replies(std::size_t n, int want_ends = 0) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return replies.size() >= n && ends >= want_ends; });
    }
};

class ScriptedUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer.make_key("release");
        // The same 65538 bytes are signed and served; the manifest and the route must not drift
        // apart, or verification fails.
        installer = "MZ" + std::string(64 * 1024, 'x');
        json::Value m = {{"version", "1.0.2"},
                         {"notes", "What is new."},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms",
                          {{"windows-x86_64",
                            {{"url", server.url("/dl/dunmora-setup.exe")},
                             {"signature", util::base64_encode(signer.sign("release", installer))}}}}}};
        server.route("/dunmora-latest.json", Route{200, m.dump()});
        server.route("/dl/dunmora-setup.exe", Route{200, installer});
    }

    std::shared_ptr<Plugin> plugin(std::map<std::string, std::string> env) {
        // The map is captured by copy because the lookup lives on after this function returns. A
        // missing name gives nullopt, as an unset variable would.
        auto lookup = [env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto record = [this](json::Value r) {
            std::lock_guard lock(out.mutex);
            out.records.push_back(std::move(r));
        };
        auto end = [this] {
            std::lock_guard lock(out.mutex);
            ++out.ends;
            out.changed.notify_all();
        };
        return make_plugin({make_scripted_updater(lookup, record), end});
    }

    std::map<std::string, std::string> env() {
        return {{kTestEndpointVariable, server.url("/dunmora-latest.json")},
                {kTestPubkeyVariable, signer.public_key_base64("release")}};
    }

    testing::TempDir dir;
    testing::Signer signer{dir.path()};
    FakeUpdateServer server;
    std::string installer;
    Outcome out;
};

TEST_F(ScriptedUpdaterTest, InstallsAreRecordedWithThePassiveCommandAndEndTheProgram) {
    auto p = plugin(env());
    auto check = out.call("check", json::Value::object());
    ASSERT_TRUE(p->invoke("check", check));
    ASSERT_TRUE(out.wait_replies(1));
    ASSERT_TRUE(out.replies[0]) << out.replies[0].error();
    EXPECT_EQ(out.replies[0]->at("version"), "1.0.2");

    auto install = out.call("download_and_install", {{"onEvent", "__CHANNEL__:3"}});
    ASSERT_TRUE(p->invoke("download_and_install", install));
    // Both the reply and the end are waited for, since the checks below need the two of them.
    ASSERT_TRUE(out.wait_replies(2, 1));
    ASSERT_TRUE(out.replies[1]) << out.replies[1].error();
    std::lock_guard lock(out.mutex);
    ASSERT_EQ(out.records.size(), 1u);
    // The record names the installer without its folder, gives the size that was downloaded, and
    // shows the passive command for an .exe.
    EXPECT_EQ(out.records[0], (json::Value{{"kind", "installer_run"},
                                           {"file", "dunmora-setup.exe"},
                                           {"bytes", installer.size()},
                                           {"command", {"dunmora-setup.exe", "/P"}}}));
    EXPECT_EQ(out.ends, 1);
    ASSERT_FALSE(out.events.empty());
    // How many progress events lie between depends on how the body arrives, so just the two ends
    // are fixed.
    EXPECT_EQ(out.events.front(), "Started");
    EXPECT_EQ(out.events.back(), "Finished");
}

TEST_F(ScriptedUpdaterTest, AnotherKeyRecordsNothing) {
    signer.make_key("other");
    auto e = env();
    // The manifest is still signed with "release", while the host now trusts "other". The check
    // succeeds all the same, because the signature is judged when the installer is downloaded.
    e[kTestPubkeyVariable] = signer.public_key_base64("other");
    auto p = plugin(e);
    auto check = out.call("check", json::Value::object());
    ASSERT_TRUE(p->invoke("check", check));
    ASSERT_TRUE(out.wait_replies(1));
    ASSERT_TRUE(out.replies[0]) << out.replies[0].error();
    auto install = out.call("download_and_install", {{"onEvent", "__CHANNEL__:3"}});
    ASSERT_TRUE(p->invoke("download_and_install", install));
    ASSERT_TRUE(out.wait_replies(2));
    EXPECT_FALSE(out.replies[1]);
    std::lock_guard lock(out.mutex);
    EXPECT_TRUE(out.records.empty());
    EXPECT_EQ(out.ends, 0);
}

TEST_F(ScriptedUpdaterTest, WithoutAnAddressEveryCheckFailsAndNoServerIsAsked) {
    // An empty map means that neither variable is set. The plugin still takes the command and
    // answers it with an error, and the server's request list shows that no fallback address led
    // to it.
    auto p = plugin({});
    auto check = out.call("check", json::Value::object());
    ASSERT_TRUE(p->invoke("check", check));
    ASSERT_TRUE(out.wait_replies(1));
    ASSERT_FALSE(out.replies[0]);
    EXPECT_NE(out.replies[0].error().find("the update address is not set"), std::string::npos) << out.replies[0].error();
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace dunmora::desktop::updater
