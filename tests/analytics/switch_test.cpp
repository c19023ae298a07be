// The user's switch in "store.json", the application's events through it, and the
// plugin's set-up and command.
#include <gtest/gtest.h>

#include <fstream>

#include "analytics_fakes.hpp"
#include "fake_service.hpp"
#include "infra/analytics/plugin.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace dunmora::testing {
namespace {

using namespace infra::analytics;

// The stream is a temporary: it is flushed and closed at the end of the statement, so the text is
// on disk before a StoreService opens the file.
void write_store(const TempDir& dir, const std::string& text) {
    std::ofstream(dir.path() / "store.json", std::ios::binary) << text;
}

// In a readable object only the boolean false switches analytics off; a missing key or a value of
// another type leaves it on. Text that does not parse, or whose top level is not an object, counts
// as off.
TEST(AnalyticsSwitch, StoredValues) {
    struct Case {
        const char* store;  // nullptr: no file
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, true},
        {R"({"analyticsEnabled":false})", false},
        {R"({"analyticsEnabled":true})", true},
        {R"({"config":{}})", true},
        {R"({"analyticsEnabled":"false"})", true},
        {R"({"analyticsEnabled":null})", true},
        {R"({"analyticsEnabled":0})", true},
        {R"({"analyticsEnabled":[false]})", true},
        {R"({"analyticsEnabled":fal)", false},  // unreadable: the opt-out may be in there
        {R"([false])", false},
    };
    for (const auto& c : cases) {
        // A new folder and a new service for each case, so no value from an earlier case is read
        // again.
        TempDir dir;
        if (c.store) write_store(dir, c.store);
        desktop::StoreService stores(dir.path());
        EXPECT_EQ(analytics_enabled(&stores), c.enabled) << (c.store ? c.store : "no file");
    }
    // With no folder to look in, or no service at all, the answer is off, unlike a known folder
    // without a file, which means on.
    desktop::StoreService nowhere{std::filesystem::path()};
    EXPECT_FALSE(analytics_enabled(&nowhere));
    EXPECT_FALSE(analytics_enabled(nullptr));
}

TEST(AnalyticsSwitch, SetStoresAndSaves) {
    TempDir dir;
    auto stores = std::make_shared<desktop::StoreService>(dir.path());
    // The null client shows that the switch stores its value even when there is no queue to clear.
    StoreAnalyticsSwitch toggle(stores, nullptr);
    EXPECT_TRUE(toggle.is_analytics_enabled());
    ASSERT_TRUE(toggle.set_analytics_enabled(false));
    EXPECT_FALSE(toggle.is_analytics_enabled());
    // A second service on the same folder shares no memory with the first, so finding false here
    // proves that the value was written to the file.
    desktop::StoreService fresh(dir.path());
    EXPECT_EQ((*fresh.open("store.json"))->get("analyticsEnabled"), json::Value(false));
    ASSERT_TRUE(toggle.set_analytics_enabled(true));
    EXPECT_TRUE(toggle.is_analytics_enabled());
}

TEST(AnalyticsSwitch, SetReportsTheStoreError) {
    auto nowhere = std::make_shared<desktop::StoreService>(std::filesystem::path());
    auto failed = StoreAnalyticsSwitch(nowhere, nullptr).set_analytics_enabled(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the application data folder is unknown");

    TempDir dir;
    // A file that does not parse must not be overwritten, since that would lose whatever else it
    // held. Setting the switch therefore fails, even when switching on.
    write_store(dir, "{broken");
    auto stores = std::make_shared<desktop::StoreService>(dir.path());
    StoreAnalyticsSwitch toggle(stores, nullptr);
    auto refused = toggle.set_analytics_enabled(true);
    ASSERT_FALSE(refused);
    // A match at position 0 means that the message starts with these words; the rest of it is left
    // open.
    EXPECT_EQ(refused.error().rfind("refusing to replace ", 0), 0u) << refused.error();
}

TEST(AnalyticsSwitch, SwitchingOffDropsWhatIsQueued) {
    TempDir dir;
    auto stores = std::make_shared<desktop::StoreService>(dir.path());
    ClientRig rig(dev_config("http://127.0.0.1:9"));
    ClientRecorder recorder(rig.client);
    StoreAnalyticsSwitch toggle(stores, rig.client);
    // Each call is given the store and looks up the switch anew, then records through the recorder
    // into the client's queue. No restart is needed for a change to take effect.
    track_app_event(stores.get(), &recorder, "dim_toggle");
    track_app_event(stores.get(), &recorder, "dim_set_enabled", json::Value{{"enabled", true}});
    EXPECT_EQ(rig.client->dispatcher()->size(), 2u);
    ASSERT_TRUE(toggle.set_analytics_enabled(false));
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
    track_app_event(stores.get(), &recorder, "dim_toggle");  // read afresh: off
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
    // Switching on again does not bring back the two dropped events: the queue goes from 2 to 0
    // and then holds just the one recorded after this.
    ASSERT_TRUE(toggle.set_analytics_enabled(true));
    track_app_event(stores.get(), &recorder, "dim_toggle");
    EXPECT_EQ(rig.client->dispatcher()->size(), 1u);
}

TEST(AnalyticsSwitch, RefusedEventIsLoggedAsAWarning) {
    TempDir dir;
    desktop::StoreService stores(dir.path());
    ClientRig rig(dev_config("http://127.0.0.1:9"));
    ClientRecorder recorder(rig.client);
    // Capturing begins after the client is set up, so the single line expected below is the one
    // from the refused event.
    LogCapture logs;
    track_app_event(&stores, &recorder, "page_view", json::Value("guide"));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0],
              "WARN dunmora_lib::infra::analytics: [Analytics] track page_view failed: props must be absent or a JSON "
              "object, not string");
}

// Runs the plugin through its own steps, from builder to plugin to setup, with fixed system
// properties and the Beast transport. It keeps the client that setup returns, so a test can look
// into the queue behind the commands.
struct PluginRig {
    explicit PluginRig(const std::string& key, std::optional<std::string> host) {
        Builder builder(key);
        builder.options({std::move(host), std::chrono::seconds(60)});
        plugin = build(std::move(builder));
        ClientDeps deps;
        deps.props = fixed_props();
        deps.transport = infra::http::make_beast_client();
        client = plugin->setup("1.0.1", deps);
    }
    // The answer of one invocation: the value, or "error: text".
    std::string invoke(const std::string& command, json::Value args) {
        // The callback writes into this local string, so the command has to reply before dispatch
        // returns. If it is handled without a reply, this first text is what the test sees.
        std::string answer = "<no reply>";
        ipc::Invocation invocation{command, std::move(args), [&](util::Expected<json::Value> r) {
                                       answer = r ? r->dump() : "error: " + r.error();
                                   }};
        // A false from dispatch means that the command is not one of the plugin's, which is
        // different from a command that fails.
        if (!plugin->dispatch(invocation)) return "<not handled>";
        return answer;
    }
    std::shared_ptr<Plugin> plugin;
    std::shared_ptr<TamoanalyticsClient> client;
};

TEST(AnalyticsPlugin, TrackEventCommand) {
    PluginRig rig(kDevKey, "http://127.0.0.1:9");
    EXPECT_STREQ(rig.plugin->name(), "tamoanalytics");
    // A second setup hands back the client that already exists, whatever version it is given.
    EXPECT_EQ(rig.plugin->setup("other"), rig.client);
    struct Case {
        json::Value args;
        const char* answer;
        // The count runs on from case to case, so their order matters: three accepted events bring
        // it to 3, and each refused one must leave it there.
        std::size_t queued;  // in total after the call
    };
    const Case cases[] = {
        {{{"name", "page_view"}, {"props", {{"page", "guide"}}}}, "null", 1},
        {{{"name", "a"}}, "null", 2},
        {{{"name", "b"}, {"props", nullptr}}, "null", 3},
        {{{"name", "c"}, {"props", json::Value::array()}}, "error: props must be absent or a JSON object, not array", 3},
        {{{"name", "c"}, {"props", "x"}}, "error: props must be absent or a JSON object, not string", 3},
        {{{"name", "c"}, {"props", 1}}, "error: props must be absent or a JSON object, not number", 3},
        {{{"props", json::Value::object()}},
         "error: invalid args `name` for command `track_event`: command track_event missing required key name", 3},
        {{{"name", 5}}, "error: invalid args `name` for command `track_event`: invalid type: number, expected a string", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rig.invoke("track_event", c.args), c.answer) << c.args.dump();
        EXPECT_EQ(rig.client->dispatcher()->size(), c.queued) << c.args.dump();
    }
    // Takes up to 25 events, here the three accepted ones in order. Index 1 was sent without props
    // and index 2 with null, and both are queued with a null props.
    auto events = rig.client->dispatcher()->take_batch(25);
    EXPECT_EQ(events[1]->at("props"), nullptr);
    EXPECT_EQ(events[2]->at("props"), nullptr);
    EXPECT_EQ(rig.invoke("open_something", json::Value::object()), "<not handled>");
}

// With an unusable key the client is disabled but commands still answer. The array given as props,
// an error for an enabled client, gets null here and nothing is queued.
TEST(AnalyticsPlugin, DisabledClientAnswersNullAndRecordsNothing) {
    PluginRig rig("not-a-key", std::nullopt);
    EXPECT_FALSE(rig.client->enabled());
    EXPECT_EQ(rig.invoke("track_event", {{"name", "c"}, {"props", json::Value::array()}}), "null");
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
}

TEST(AnalyticsPlugin, FinalExitDeliversTheQueue) {
    // Declared before the rig and so destroyed after it: the service is still there while the
    // plugin and its client are torn down.
    FakeService service;
    PluginRig rig(kDevKey, service.base());
    TempDir dir;
    desktop::StoreService stores(dir.path());
    ClientRecorder recorder(rig.client);
    track_app_event(&stores, &recorder, "app_exited");
    // The request is looked for as soon as this returns, so the final exit has to wait for the
    // delivery and not merely start it.
    rig.plugin->on_final_exit();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(event_names(service.requests()[0]), (std::vector<std::string>{"app_exited"}));
}

TEST(AnalyticsPlugin, ApplicationBuilderUsesTheBuildSettings) {
    const auto builder = application_builder();
    EXPECT_EQ(builder.app_key(), build_app_key());
    EXPECT_EQ(builder.builder_options().flush_interval, std::chrono::seconds(60));
    // The key is checked by Config::create, which leaves app_key empty when it cannot be used. The
    // test thus fails for a build whose key would leave analytics disabled.
    const auto config = Config::create(builder.app_key(), builder.builder_options());
    EXPECT_FALSE(config.app_key.empty()) << "this build's key is not a usable key";
}

}  // namespace
}  // namespace dunmora::testing
