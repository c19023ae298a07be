// dunmora_testhost from the outside: the page's plugin commands through the real bridge and
// gate, and the window duties the back end takes while no page is connected.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "analytics/fake_feedback_service.hpp"
#include "bridge/bridge_client.hpp"
#include "ipc/commands.hpp"
#include "json/emit.hpp"
#include "json/parse.hpp"
#include "support/hostile_json.hpp"
#include "support/temp_dir.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/signer.hpp"
#include "util/base64.hpp"

extern char** environ;

namespace dunmora::testing {

const char* testhost_program();  // the dunmora_testhost of this build

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of the host in a fresh data folder.
class Host {
public:
    explicit Host(const std::string& name, const std::string& store_json = {},
                  const std::string& dialog_script = {}, std::vector<std::string> extra_env = {}) {
        dir_ = fs::temp_directory_path() / ("dunmora-testhost-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        if (!store_json.empty()) std::ofstream(dir_ / "data" / "store.json") << store_json;
        std::vector<std::string> env_strings = {
            "DUNMORA_TEST_DATA_DIR=" + (dir_ / "data").string(),
            "DUNMORA_TEST_RECORD_FILE=" + (dir_ / "record.jsonl").string(),
            "DUNMORA_TEST_URL_FILE=" + (dir_ / "url.txt").string(),
        };
        for (auto& e : extra_env) env_strings.push_back(std::move(e));
        if (!dialog_script.empty()) {
            std::ofstream(dir_ / "dialogs.json") << dialog_script;
            env_strings.push_back("DUNMORA_TEST_DIALOG_SCRIPT=" + (dir_ / "dialogs.json").string());
        }
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("DUNMORA_TEST_", 0) != 0) env_strings.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        int control[2];
        if (pipe(control) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, control[0], 0);
        posix_spawn_file_actions_addclose(&actions, control[1]);
        std::string program = testing::testhost_program();
        std::string arg1 = "--from-test";
        char* argv[] = {program.data(), arg1.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(control[0]);
        control_ = control[1];
        address = wait_for_page_address((dir_ / "url.txt").c_str(), 20s);
        // Up once the setup is done and the back end's duties are in place.
        if (address && !wait_record("ready", 1, 20s)) address.reset();
    }
    ~Host() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (control_ >= 0) close(control_);
        fs::remove_all(dir_);
    }

    void control(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The recording's lines of this kind.
    std::vector<json::Value> records(const std::string& kind) const {
        std::vector<json::Value> out;
        std::istringstream in(read_file(dir_ / "record.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line); v && (*v)["kind"] == kind) out.push_back(*v);
        return out;
    }
    bool wait_record(const std::string& kind, std::size_t count = 1, std::chrono::milliseconds timeout = 10s) const {
        return eventually([&] { return records(kind).size() >= count; }, timeout);
    }

    // Ends with SIGTERM (or waits for an exit already asked for); the exit status.
    int stop(bool send_term = true) {
        if (send_term) kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<WsClient> page() { return page_client(address->port, address->secret); }
    const fs::path& dir() const { return dir_; }

    std::optional<PageAddress> address;

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int control_ = -1;
    bool exited_ = false;
};

std::optional<json::Value> message_value(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    if (!v) return std::nullopt;
    return *v;
}

json::Value reply_value(const std::optional<json::Value>& reply) {
    if (!reply) return json::Value("no reply");
    if ((*reply)["ok"] != true) return json::Value("error: " + (*reply)["error"].get<std::string>());
    return (*reply)["value"];
}

std::string reply_error(const std::optional<json::Value>& reply) {
    if (!reply || (*reply)["ok"] != false) return "not an error";
    return (*reply)["error"].get<std::string>();
}

TEST(TestHost, StartsWithWindowMainOpenedOnceAndEndsCleanlyOnSigterm) {
    Host host("start");
    ASSERT_TRUE(host.address);
    ASSERT_TRUE(host.wait_record("window_opened"));
    ASSERT_TRUE(host.wait_record("tray_added"));
    // A page that connects later shows the window again: only a focus, no second window.
    auto page = host.page();
    ASSERT_TRUE(page);
    EXPECT_EQ(reply_value(invoke(*page, 1, "plugin:window|show")), json::Value());
    ASSERT_TRUE(host.wait_record("window_focused"));
    EXPECT_EQ(host.records("window_opened").size(), 1u);
    // Its shape: 780 x 620 at first, no smaller than 680 x 580, placed by the system.
    EXPECT_EQ(json::to_compact_text(host.records("window_opened")[0]["shape"]),
              R"({"centered":false,"height":620.0,"maximizable":true,"min_height":580.0,"min_width":680.0,"resizable":true,"width":780.0})");
    // The real engine and IPC commands stand behind the bridge.
    auto state = invoke(*page, 2, "get_state");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["ok"], true);
    EXPECT_FALSE(host.records("overlay").empty());
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(host.records("exited").size(), 1u);
    // The end closed the window.
    ASSERT_EQ(host.records("window_closed").size(), 1u);
    EXPECT_EQ(host.records("window_closed")[0]["label"], "main");
}

// A later start while this one is still starting (a double click, a link opened while the
// program starts at login): the single-instance guard serves from the moment it is claimed,
// before the UI exists and before the setup has registered the engine. Its words and its
// links are performed all the same, once the program is up.
TEST(TestHost, ALaterStartWhileTheProgramStartsIsPerformedOnceItIsUp) {
    struct Case {
        std::string at;
        std::vector<std::string> args;
        int intensity;  // the default profile's is 40
    };
    const std::vector<Case> cases = {
        {"claim", {"dunmora.exe", "dim", "30"}, 30},
        {"claim", {"dunmora.exe", "dunmora://dim/70"}, 70},
        {"plugin-chain", {"dunmora.exe", "dim", "60"}, 60},
    };
    for (const auto& c : cases) {
        json::Value message = json::Value::object();
        message["at"] = c.at;
        message["args"] = c.args;
        SCOPED_TRACE(json::to_compact_text(message));
        Host host("second-start", {}, {}, {"DUNMORA_TEST_SECOND_START=" + json::to_compact_text(message)});
        ASSERT_TRUE(host.address);
        ASSERT_EQ(host.records("second_start_handed_in").size(), 1u);
        EXPECT_EQ(host.records("second_start_handed_in")[0]["at"], c.at);
        auto page = host.page();
        ASSERT_TRUE(page);
        int id = 0;
        json::Value intensity;
        const bool performed = eventually([&] {
            intensity = reply_value(invoke(*page, ++id, "get_state"))["intensity"];
            return intensity == c.intensity;
        });
        EXPECT_TRUE(performed) << "intensity " << intensity;
        EXPECT_EQ(host.stop(), 0);
    }
}

// The configuration of a first start (no store.json): the defaults as the program gives them,
// or a text naming what failed.
json::Value first_start_config(const std::string& name) {
    Host fresh(name);
    if (!fresh.address) return json::Value("the program did not come up");
    auto page = fresh.page();
    if (!page) return json::Value("no page");
    json::Value config = reply_value(invoke(*page, 1, "get_config"));
    if (const int code = fresh.stop(); code != 0) return json::Value("ended with " + std::to_string(code));
    return config;
}

// A store.json holding a value the parser cannot hold or read (edited by hand, or written by
// another tool) is a damaged store: the program comes up with the defaults and its tray,
// keeps the file as store.json.bak and leaves store.json as it is until an edit replaces it.
// Nothing goes to the fault log.
TEST(TestHost, AStoreHoldingAHostileValueStartsWithTheDefaultsAndKeepsTheFile) {
    const json::Value defaults = first_start_config("hostile-defaults");
    ASSERT_TRUE(defaults.is_object()) << defaults;
    for (const auto& hostile : hostile_values()) {
        SCOPED_TRACE(hostile.name);
        const std::string store = "{\n  \"analyticsEnabled\": false,\n  \"config\": {\"version\": 1, \"general\": "
                                  "{\"language\": " + hostile.text + "}}\n}";
        Host host("hostile-store", store);
        ASSERT_TRUE(host.address) << "the program did not come up";
        ASSERT_TRUE(host.wait_record("tray_added"));
        const fs::path data = host.dir() / "data";
        auto page = host.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(reply_value(invoke(*page, 1, "get_config")), defaults);
        EXPECT_EQ(read_file(data / "store.json.bak"), store);
        EXPECT_EQ(read_file(data / "store.json"), store);
        EXPECT_FALSE(fs::exists(data / "roaming" / "com.dunmora.app" / "logs" / "panic.log"));

        // An edit replaces the file with the edited configuration; the copy stays.
        const json::Value outcome = reply_value(invoke(*page, 2, "apply_config_op", R"({"op":"reset_hotkeys"})"));
        ASSERT_TRUE(outcome.is_object()) << outcome;
        EXPECT_EQ(host.stop(), 0);
        const auto saved = json::parse(read_file(data / "store.json"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ((*saved)["config"]["general"], defaults["general"]);
        EXPECT_EQ(read_file(data / "store.json.bak"), store);
        EXPECT_FALSE(fs::exists(data / "roaming" / "com.dunmora.app" / "logs" / "panic.log"));
    }
}

TEST(TestHost, StartMinimizedKeepsWindowMainClosed) {
    // The stored configuration: the defaults as the program writes them, start_minimized on.
    json::Value config = first_start_config("defaults");
    ASSERT_TRUE(config.is_object()) << config;
    config["general"]["start_minimized"] = true;
    json::Value store = json::Value::object();
    store["config"] = config;
    Host host("minimized", store.dump());
    ASSERT_TRUE(host.address);
    ASSERT_TRUE(host.wait_record("tray_added"));
    auto page = host.page();
    ASSERT_TRUE(page);
    // Once the page answers, the setup (and the decision after it) is long done.
    auto stored = invoke(*page, 1, "get_config");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["value"]["general"]["start_minimized"], true);
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(host.records("window_opened").empty());
}

TEST(TestHost, WithoutAPageBreakEventsBecomeNotificationsAndTheTrayExportIsRevealed) {
    Host host("nopage");
    ASSERT_TRUE(host.address);
    ASSERT_TRUE(host.wait_record("tray_added"));
    host.control("emit rest-break-remind");
    host.control("emit force-break-start 5");
    ASSERT_TRUE(host.wait_record("notification", 2));
    auto notes = host.records("notification");
    EXPECT_EQ(notes[0]["title"], "Time for a break");
    EXPECT_EQ(notes[0]["body"], "Look away for 20 seconds \u2014 your eyes will thank you.");
    EXPECT_EQ(notes[1]["title"], "Force break started");
    EXPECT_EQ(notes[1]["body"], "The screen stays dimmed for 5 minutes. You can skip it anytime.");

    host.control("tray tray/export-logs");
    ASSERT_TRUE(host.wait_record("item_revealed"));
    const fs::path archive = host.records("item_revealed")[0]["path"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(archive)) << archive;
    EXPECT_EQ(archive.extension(), ".zip");
    EXPECT_EQ(host.stop(), 0);
}

// Whether the host counts `count` pages of window "main" (asked until it does, or the
// deadline passes).
bool wait_pages(Host& host, std::size_t count, std::chrono::milliseconds timeout = 10s) {
    return eventually([&] {
        const std::size_t asked = host.records("pages").size();
        host.control("pages");
        if (!host.wait_record("pages", asked + 1)) return false;
        return host.records("pages").back()["main"] == count;
    }, timeout);
}

// The user picks a language on the General page (one whole-record edit of the general
// settings), then closes the window.
void pick_language(Host& host, const std::string& language) {
    {
        auto page = host.page();
        ASSERT_TRUE(page);
        json::Value general = reply_value(invoke(*page, 1, "get_config"))["general"];
        ASSERT_TRUE(general.is_object()) << general;
        general["language"] = language;
        const json::Value op = {{"op", {{"update_general", {{"general", general}}}}}};
        const json::Value outcome = reply_value(invoke(*page, 2, "apply_config_op", op.dump()));
        ASSERT_EQ(outcome["config"]["general"]["language"], language) << outcome;
    }
    ASSERT_TRUE(wait_pages(host, 0));
}

// Without a page the notifications are in the language the page would show now: that of the
// configuration as it is after the user's changes, resolved as the page resolves it (an unset
// one follows the system's, which the locale variables stand for here).
TEST(TestHost, WithoutAPageBreakNotificationsAreInTheConfiguredLanguage) {
    Host host("language", {}, {}, {"LC_ALL=zh_TW.UTF-8"});
    ASSERT_TRUE(host.address);
    ASSERT_TRUE(host.wait_record("tray_added"));
    ASSERT_TRUE(wait_pages(host, 0));
    std::size_t shown = 0;
    auto notification = [&](const std::string& control) {
        host.control(control);
        EXPECT_TRUE(host.wait_record("notification", ++shown)) << control;
        auto notes = host.records("notification");
        return notes.size() >= shown ? notes[shown - 1] : json::Value();
    };

    // The first start's configuration: "en", whatever the system's language.
    auto n = notification("emit rest-break-remind");
    EXPECT_EQ(n["title"], "Time for a break");

    ASSERT_NO_FATAL_FAILURE(pick_language(host, "zh-CN"));
    n = notification("emit force-break-start 5");
    EXPECT_EQ(n["title"], "强制休息开始");
    EXPECT_EQ(n["body"], "屏幕将保持调暗 5 分钟，你可以随时跳过。");

    ASSERT_NO_FATAL_FAILURE(pick_language(host, ""));
    n = notification("emit force-break-end");
    EXPECT_EQ(n["title"], "休息結束");  // zh-TW, the system's
    EXPECT_EQ(n["body"], "繼續工作吧 — 調暗已恢復。");

    ASSERT_NO_FATAL_FAILURE(pick_language(host, "zh_HK"));  // one of the page's aliases
    n = notification("emit force-break-start {\"minutes\":12}");
    EXPECT_EQ(n["body"], "屏幕會保持調暗 12 分鐘，你可以隨時跳過。");

    ASSERT_NO_FATAL_FAILURE(pick_language(host, "de-AT"));  // no table: English, as on the page
    n = notification("emit rest-break-remind");
    EXPECT_EQ(n["title"], "Time for a break");
    EXPECT_EQ(host.stop(), 0);
}

TEST(TestHost, WithAPageTheBackEndLeavesTheDutiesToIt) {
    Host host("withpage");
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(invoke(*page, 1, "get_state"));
    host.control("emit rest-break-remind");
    host.control("tray tray/export-logs");
    // Both events reach the page, in order; then the host's next line shows nothing else came.
    std::vector<std::string> events;
    ASSERT_TRUE(eventually([&] {
        auto m = page->read(200ms);
        if (!m) return false;
        auto v = json::parse(*m);
        if (v && (*v)["t"] == "event") events.push_back((*v)["event"].get<std::string>());
        return std::find(events.begin(), events.end(), "tray:export-logs") != events.end();
    }, 10s));
    EXPECT_NE(std::find(events.begin(), events.end(), "rest-break-remind"), events.end());
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(host.records("notification").empty());
    EXPECT_TRUE(host.records("item_revealed").empty());
}

TEST(TestHost, ThePagesPluginCommands) {
    Host host("plugins", {}, R"(["/tmp/picked/config.json", null])");
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);
    int id = 0;
    auto call = [&](const std::string& cmd, const std::string& args = "{}") { return invoke(*page, ++id, cmd, args); };

    EXPECT_EQ(reply_value(call("plugin:app|version")), "1.0.1");
    EXPECT_EQ(reply_value(call("plugin:app|name")), "dunmora");
    EXPECT_EQ(reply_value(call("plugin:app|identifier")), "com.dunmora.app");

    EXPECT_EQ(reply_value(call("plugin:opener|open_url", R"({"url":"https://dunmora.app/help"})")), json::Value());
    EXPECT_EQ(reply_error(call("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})")),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(reply_error(call("plugin:opener|open_path", R"({"path":"/etc/passwd"})")),
              "Command plugin:opener|open_path not allowed by ACL");
    ASSERT_EQ(host.records("url_opened").size(), 1u);
    EXPECT_EQ(host.records("url_opened")[0]["url"], "https://dunmora.app/help");

    EXPECT_EQ(reply_value(call("plugin:notification|is_permission_granted")), true);
    EXPECT_EQ(reply_value(call("plugin:notification|request_permission")), "granted");
    EXPECT_EQ(reply_value(call("plugin:notification|notify", R"({"options":{"title":"T","body":"B"}})")), json::Value());
    ASSERT_EQ(host.records("notification").size(), 1u);
    EXPECT_EQ(host.records("notification")[0]["title"], "T");

    const std::string save_args =
        R"({"options":{"defaultPath":"dunmora-config.json","filters":[{"name":"JSON","extensions":["json"]}]}})";
    EXPECT_EQ(reply_value(call("plugin:dialog|save", save_args)), "/tmp/picked/config.json");
    EXPECT_EQ(reply_value(call("plugin:dialog|open", R"({"options":{"filters":[{"name":"JSON","extensions":["json"]}]}})")),
              json::Value());
    auto dialogs = host.records("dialog");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0]["dialog"], "save");
    EXPECT_EQ(dialogs[0]["default_path"], "dunmora-config.json");
    EXPECT_EQ(dialogs[0]["filters"][0]["extensions"][0], "json");
    EXPECT_EQ(dialogs[1]["dialog"], "open");
    EXPECT_EQ(reply_error(call("plugin:dialog|message", R"({"message":"hi"})")),
              "Command plugin:dialog|message not allowed by ACL");

    const auto archive = host.dir() / "data" / "revealed.txt";
    std::ofstream(archive) << "x";
    EXPECT_EQ(reply_value(call("plugin:opener|reveal_item_in_dir", R"({"paths":[")" + archive.string() + R"("]})")),
              json::Value());
    EXPECT_EQ(host.records("item_revealed").at(0)["path"], archive.string());
    // Only an existing file by its full path is shown.
    for (const std::string& path : {archive.string() + ".missing", std::string("data/revealed.txt")})
        EXPECT_EQ(reply_error(call("plugin:opener|reveal_item_in_dir", json::Value({{"paths", {path}}}).dump())),
                  "path does not exist: " + path);
    EXPECT_EQ(host.records("item_revealed").size(), 1u);

    EXPECT_EQ(reply_value(call("plugin:window|theme")), "light");
    host.control("theme");
    // The theme change reaches the page, and the window's theme is the system's from then on.
    ASSERT_TRUE(eventually([&] {
        auto m = page->read(200ms);
        auto v = message_value(m);
        return v && (*v)["t"] == "event" && (*v)["event"] == "window://theme-changed" && (*v)["payload"] == "dark";
    }, 10s));
    EXPECT_EQ(reply_value(call("plugin:window|set_theme", R"({"value":"light"})")), json::Value());
    EXPECT_EQ(reply_value(call("plugin:window|theme")), "dark");
    EXPECT_EQ(reply_error(call("plugin:window|hide")), "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(host.stop(), 0);
}

TEST(TestHost, ThePagesLogLinesReachTheLogButNeverComeBackToThePage) {
    Host host("log");
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);
    EXPECT_EQ(reply_value(invoke(*page, 1, "plugin:log|log", R"({"level":4,"message":"[APP] from the page"})")), json::Value());
    host.control("emit marker-event");
    // The host's own line about that command comes to the page's console; the page's line,
    // written before it, does not.
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually([&] {
        auto m = page->read(200ms);
        auto v = message_value(m);
        if (!v || (*v)["t"] != "event" || (*v)["event"] != "log://log") return false;
        lines.push_back((*v)["payload"]["message"].get<std::string>());
        return lines.back().find("control: emit marker-event") != std::string::npos;
    }, 10s));
    for (const auto& line : lines) EXPECT_EQ(line.find("from the page"), std::string::npos) << line;
    EXPECT_EQ(host.stop(), 0);
    // It is in the log file, at its level.
    std::string log_text;
    for (const auto& e : fs::recursive_directory_iterator(host.dir() / "data"))
        if (e.path().filename() == "dunmora.log") log_text += read_file(e.path());
    EXPECT_NE(log_text.find("[APP] from the page"), std::string::npos) << log_text;
}

TEST(TestHost, RestartEndsThisRunAndStartsTheProgramWithItsArguments) {
    Host host("restart");
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);
    // The program ends at once, so the reply may not come; the exit does.
    ASSERT_TRUE(page->send(R"({"t":"invoke","id":1,"cmd":"plugin:process|restart","args":{}})"));
    EXPECT_EQ(host.stop(false), 0);
    auto restarts = host.records("restart");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0]["args"][1], "--from-test");
    // The relaunch comes after the shutdown.
    EXPECT_EQ(host.records("exited").size(), 1u);
}

TEST(TestHost, ThePagesAnalyticsEventsAreDroppedWhileTheUserTurnedAnalyticsOff) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        Host host(enabled ? "analytics-on" : "analytics-off",
                  std::string(R"({"analyticsEnabled":)") + (enabled ? "true" : "false") + "}");
        ASSERT_TRUE(host.address);
        auto page = host.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(reply_value(invoke(*page, 1, "plugin:tamoanalytics|track_event",
                                     R"({"name":"page_view_marker","props":{"page":"general"}})")),
                  json::Value());
        // The bare name is not a command of the program's own.
        EXPECT_EQ(reply_error(invoke(*page, 2, "track_event", R"({"name":"x"})")), "Command track_event not found");
        EXPECT_EQ(host.stop(), 0);  // the final exit delivers what is queued
        bool sent = false;
        for (const auto& r : host.records("analytics_sent"))
            sent = sent || r["body"].get<std::string>().find("page_view_marker") != std::string::npos;
        EXPECT_EQ(sent, enabled);
    }
}

// The feedback window opened from the program's own code: one window on its page with its
// own secret, the page served with a policy of its own nonce, and submit_feedback allowed to
// that window alone, through to the service.
TEST(TestHost, TheFeedbackWindowOpensOnceAndOnlyItSubmitsFeedback) {
    FakeFeedbackService service;
    Host host("feedback", {}, {}, {"DUNMORA_TEST_ANALYTICS_HOST=" + service.base()});
    ASSERT_TRUE(host.address);

    host.control("feedback zh dark");
    ASSERT_TRUE(host.wait_record("feedback_window"));
    EXPECT_EQ(host.records("feedback_window")[0]["ok"], true) << json::to_compact_text(host.records("feedback_window")[0]);
    auto feedback_windows = [&] {
        std::vector<json::Value> out;
        for (auto& r : host.records("window_opened"))
            if (r["label"] == "feedback-window") out.push_back(r);
        return out;
    };
    ASSERT_EQ(feedback_windows().size(), 1u);
    const std::string url = feedback_windows()[0]["url"].get<std::string>();
    const std::string prefix = "http://127.0.0.1:" + std::to_string(host.address->port) +
                               "/tamoanalytics-feedback/?locale=zh&theme=dark#secret=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string secret = url.substr(prefix.size());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_NE(secret, host.address->secret);

    // A second call focuses the window instead of opening another.
    host.control("feedback en light");
    ASSERT_TRUE(host.wait_record("feedback_window", 2));
    EXPECT_EQ(host.records("feedback_window")[1]["ok"], true);
    EXPECT_EQ(feedback_windows().size(), 1u);
    bool focused = false;
    for (auto& r : host.records("window_focused")) focused = focused || r["label"] == "feedback-window";
    EXPECT_TRUE(focused);

    // The page, with a fresh nonce in its scripts and in its policy, and nothing wider.
    const std::string target = url.substr(url.find("/tamoanalytics-feedback/"), url.find('#') - url.find("/tamoanalytics-feedback/"));
    auto first = http_request(host.address->port, bhttp::verb::get, target);
    auto second = http_request(host.address->port, bhttp::verb::get, target);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200u);
    EXPECT_EQ(first->content_type, "text/html; charset=utf-8");
    EXPECT_NE(first->body.find("\u53d1\u9001\u53cd\u9988"), std::string::npos) << "the zh title";
    EXPECT_EQ(first->body.find("__DUNMORA_CSP_NONCE__"), std::string::npos);
    const auto at = first->csp.find("script-src 'nonce-");
    ASSERT_NE(at, std::string::npos) << first->csp;
    const auto start = at + 18;
    const std::string nonce = first->csp.substr(start, first->csp.find('\'', start) - start);
    EXPECT_EQ(nonce.size(), 24u);
    EXPECT_NE(first->body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_NE(first->csp.find("style-src 'nonce-" + nonce + "'"), std::string::npos);
    EXPECT_EQ(first->csp.find("unsafe"), std::string::npos);
    EXPECT_EQ(second->csp.find(nonce), std::string::npos) << "a nonce of its own for every response";

    const std::string submission =
        R"({"payload":{"type":"bug","content":"the dimming flickers","contact":"me@example.com"}})";
    auto main_page = host.page();
    ASSERT_TRUE(main_page);
    EXPECT_EQ(reply_error(invoke(*main_page, 1, "plugin:tamoanalytics|submit_feedback", submission)),
              "Command plugin:tamoanalytics|submit_feedback not allowed by ACL");
    EXPECT_TRUE(service.requests().empty());

    auto feedback_page = page_client(host.address->port, secret);
    ASSERT_TRUE(feedback_page);
    auto answer = invoke(*feedback_page, 1, "plugin:tamoanalytics|submit_feedback", submission, 15s);
    EXPECT_EQ(json::to_compact_text(reply_value(answer)), R"({"id":42,"status":"received"})");
    std::vector<RecordedRequest> feedback;
    for (auto& r : service.requests())
        if (r.target == "/api/v0/feedback") feedback.push_back(r);
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_NE(feedback[0].body.find("the dimming flickers"), std::string::npos);
    EXPECT_EQ(host.stop(), 0);
}

// The viewport a page says in its hello reaches the window whose secret it presented, window
// "main" or the feedback window; a hello without one reports nothing.
TEST(TestHost, APagesViewportReachesTheWindowOfItsSecret) {
    Host host("viewport");
    ASSERT_TRUE(host.address);
    ASSERT_TRUE(host.wait_record("window_opened"));
    host.control("feedback en light");
    ASSERT_TRUE(host.wait_record("window_opened", 2));
    const std::string url = host.records("window_opened")[1]["url"].get<std::string>();
    ASSERT_EQ(host.records("window_opened")[1]["label"], "feedback-window");
    const std::string feedback_secret = url.substr(url.find("#secret=") + 8);

    auto say_hello = [&](const std::string& secret, const std::string& viewport) {
        auto page = std::make_unique<WsClient>();
        std::string hello = R"({"t":"hello","secret":")" + secret + "\"";
        if (!viewport.empty()) hello += R"(,"viewport":)" + viewport;
        if (!page->connect(host.address->port) || !page->send(hello + "}")) return std::unique_ptr<WsClient>();
        return page;
    };
    // Answered once its hello was handled: the report of the hello is on the UI thread before it.
    auto plain = say_hello(host.address->secret, "");
    ASSERT_TRUE(plain);
    ASSERT_TRUE(invoke(*plain, 1, "get_state"));
    EXPECT_TRUE(host.records("window_viewport").empty());
    auto main_page = say_hello(host.address->secret, R"({"width":780,"height":589})");
    ASSERT_TRUE(main_page);
    ASSERT_TRUE(host.wait_record("window_viewport"));
    auto feedback_page = say_hello(feedback_secret, R"({"width":520,"height":609})");
    ASSERT_TRUE(feedback_page);
    ASSERT_TRUE(host.wait_record("window_viewport", 2));
    const auto reports = host.records("window_viewport");
    auto said = [](const json::Value& r) {
        return r["label"].get<std::string>() + " " + std::to_string(r["width"].get<long>()) + " " +
               std::to_string(r["height"].get<long>());
    };
    EXPECT_EQ(said(reports[0]), "main 780 589");
    EXPECT_EQ(said(reports[1]), "feedback-window 520 609");
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(host.records("window_viewport").size(), 2u);
}

// The feedback window's secret runs none of the program's own commands: each is refused by
// the gate before it runs, so no file is written or read, no token rotated, no setting changed.
TEST(TestHost, TheFeedbackWindowRunsNoneOfTheProgramsOwnCommands) {
    Host host("feedback-own");
    ASSERT_TRUE(host.address);
    host.control("feedback");
    ASSERT_TRUE(host.wait_record("feedback_window"));
    const std::string url = host.records("window_opened").back()["url"].get<std::string>();
    ASSERT_NE(url.find("/tamoanalytics-feedback/"), std::string::npos) << url;
    const std::string secret = url.substr(url.find("#secret=") + 8);
    auto feedback_page = page_client(host.address->port, secret);
    auto main_page = host.page();
    ASSERT_TRUE(feedback_page && main_page);
    const json::Value before = reply_value(invoke(*main_page, 1, "get_config"));
    ASSERT_TRUE(before.is_object()) << before;

    const fs::path exported = host.dir() / "exported.json";
    const fs::path to_import = host.dir() / "import.json";
    {
        json::Value imported = before;
        imported["general"]["language"] = "de";
        std::ofstream(to_import) << imported.dump();
    }
    const auto args_of = [&](std::string_view command) -> std::string {
        if (command == "export_config_command") return json::Value{{"path", exported.string()}}.dump();
        if (command == "import_config_command") return json::Value{{"path", to_import.string()}}.dump();
        if (command == "apply_config_op") return R"({"op":{"set_ui_theme":{"theme":"dark"}}})";
        if (command == "set_enabled") return R"({"enabled":false})";
        return "{}";
    };
    int id = 0;
    ASSERT_EQ(ipc::command_names().size(), 28u);
    for (const auto command : ipc::command_names()) {
        const std::string name(command);
        EXPECT_EQ(reply_error(invoke(*feedback_page, ++id, name, args_of(command))),
                  "Command " + name + " not allowed by ACL");
    }
    EXPECT_FALSE(fs::exists(exported));
    EXPECT_EQ(reply_value(invoke(*main_page, 2, "get_config")), before);
    // The gate still lets the window send its submission and close itself.
    EXPECT_EQ(reply_error(invoke(*feedback_page, ++id, "plugin:window|close", R"({"label":"main"})")),
              "window `feedback-window` may close only itself, not window `main`");
    // Window "main" runs them.
    EXPECT_EQ(reply_value(invoke(*main_page, 3, "export_config_command", args_of("export_config_command"))), json::Value());
    EXPECT_TRUE(fs::exists(exported));
    EXPECT_EQ(host.stop(), 0);
}

// The feedback window's page closes its window through the program: the browser is asked to
// close, the page hears success, and the next open makes a new window instead of focusing the
// closed one. No other window's page closes it, and it closes no other window.
TEST(TestHost, TheFeedbackWindowsPageClosesItAndTheNextOpenOpensANewOne) {
    Host host("feedback-close");
    ASSERT_TRUE(host.address);
    auto records_of = [&](const std::string& kind) {
        std::vector<json::Value> out;
        for (auto& r : host.records(kind))
            if (r["label"] == "feedback-window") out.push_back(r);
        return out;
    };
    host.control("feedback");
    ASSERT_TRUE(host.wait_record("feedback_window"));
    ASSERT_EQ(host.records("feedback_window")[0]["ok"], true) << json::to_compact_text(host.records("feedback_window")[0]);
    ASSERT_EQ(records_of("window_opened").size(), 1u);
    // 520 x 640, fixed, without the maximise button, centred.
    EXPECT_EQ(json::to_compact_text(records_of("window_opened")[0]["shape"]),
              R"({"centered":true,"height":640.0,"maximizable":false,"min_height":0.0,"min_width":0.0,"resizable":false,"width":520.0})");
    const std::string url = records_of("window_opened")[0]["url"].get<std::string>();
    const std::string secret = url.substr(url.find("#secret=") + 8);
    auto feedback_page = page_client(host.address->port, secret);
    ASSERT_TRUE(feedback_page);
    auto main_page = host.page();
    ASSERT_TRUE(main_page);

    int id = 0;
    struct Refusal {
        WsClient* page;
        const char* args;
        const char* error;
    };
    const Refusal refusals[] = {
        {main_page.get(), R"({"label":"feedback-window"})", "Command plugin:window|close not allowed by ACL"},
        {main_page.get(), R"({"label":"main"})", "Command plugin:window|close not allowed by ACL"},
        {feedback_page.get(), R"({"label":"main"})", "window `feedback-window` may close only itself, not window `main`"},
        {feedback_page.get(), R"({"label":3})",
         "invalid args `label` for command `plugin:window|close`: invalid type: number, expected a string"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(reply_error(invoke(*r.page, ++id, "plugin:window|close", r.args)), r.error) << r.args;
    EXPECT_TRUE(records_of("window_closed").empty());

    // The page's own call, as it makes it after a submission.
    EXPECT_EQ(reply_value(invoke(*feedback_page, ++id, "plugin:window|close", R"({"label":"feedback-window"})")), json::Value());
    ASSERT_EQ(records_of("window_closed").size(), 1u);
    EXPECT_EQ(host.records("window_closed").size(), 1u) << "window main was closed too";
    // Closed already: refused, so that a page still there closes itself.
    EXPECT_EQ(reply_error(invoke(*feedback_page, ++id, "plugin:window|close", "{}")),
              "window `feedback-window` cannot be closed: no browser window of the program's own shows the page");
    EXPECT_EQ(records_of("window_closed").size(), 1u);

    // Opened again: a new window on the same page, not a focus of the closed one.
    host.control("feedback zh");
    ASSERT_TRUE(host.wait_record("feedback_window", 2));
    EXPECT_EQ(host.records("feedback_window")[1]["ok"], true) << json::to_compact_text(host.records("feedback_window")[1]);
    ASSERT_EQ(records_of("window_opened").size(), 2u);
    EXPECT_NE(records_of("window_opened")[1]["url"].get<std::string>().find("?locale=zh&theme=light#secret=" + secret),
              std::string::npos)
        << records_of("window_opened")[1];
    EXPECT_TRUE(records_of("window_focused").empty());
    // And that one closes as well.
    EXPECT_EQ(reply_value(invoke(*feedback_page, ++id, "plugin:window|close", "{}")), json::Value());
    EXPECT_EQ(records_of("window_closed").size(), 2u);
    EXPECT_EQ(host.stop(), 0);
}

// The stored configuration of a first start with start_minimized on: window "main" stays closed.
std::string minimized_store() {
    json::Value config = first_start_config("defaults-min");
    if (!config.is_object()) return {};
    config["general"]["start_minimized"] = true;
    json::Value store = json::Value::object();
    store["config"] = config;
    return store.dump();
}

// The page's messages until `done` says so (or the deadline passes); the events by name.
std::vector<std::string> events_until(WsClient& page, const std::function<bool(const json::Value&)>& done,
                                      std::chrono::milliseconds timeout = 10s) {
    std::vector<std::string> events;
    bool finished = eventually([&] {
        auto v = message_value(page.read(200ms));
        if (!v) return false;
        if ((*v)["t"] == "event") events.push_back((*v)["event"].get<std::string>());
        return done(*v);
    }, timeout);
    if (!finished) events.push_back("(deadline)");
    return events;
}

TEST(TestHost, TrayUpdateCheckWithoutAPageOpensWindowMainAndReachesThePageOnceItListens) {
    const std::string store = minimized_store();
    ASSERT_FALSE(store.empty());
    Host host("traycheck", store);
    ASSERT_TRUE(host.address);
    ASSERT_TRUE(host.wait_record("tray_added"));
    ASSERT_TRUE(host.records("window_opened").empty());

    host.control("tray tray/check-updates");
    ASSERT_TRUE(host.wait_record("window_opened"));
    // A second click before the page is there brings the same window to the front.
    host.control("tray tray/check-updates");
    ASSERT_TRUE(host.wait_record("window_focused"));
    EXPECT_EQ(host.records("window_opened").size(), 1u);

    // The page connects after the clicks; the check reaches it once it listens for it.
    auto page = host.page();
    ASSERT_TRUE(page);
    const std::string listen = R"({"event":"tray:check-updates","target":{"kind":"Any"},"handler":1})";
    ASSERT_TRUE(page->send(R"({"t":"invoke","id":1,"cmd":"plugin:event|listen","args":)" + listen + "}"));
    auto events = events_until(*page, [](const json::Value& v) { return v["t"] == "event" && v["event"] == "tray:check-updates"; });
    ASSERT_EQ(events.back(), "tray:check-updates");

    // Once only: a later subscription gets nothing, and the window duty is the page's now.
    ASSERT_TRUE(page->send(R"({"t":"invoke","id":2,"cmd":"plugin:event|listen","args":)" + listen + "}"));
    ASSERT_TRUE(page->send(R"({"t":"invoke","id":3,"cmd":"get_state","args":{}})"));
    events = events_until(*page, [](const json::Value& v) { return v["t"] == "reply" && v["id"] == 3; });
    EXPECT_EQ(std::count(events.begin(), events.end(), "tray:check-updates"), 0) << events.size();
    EXPECT_EQ(std::count(events.begin(), events.end(), "(deadline)"), 0);

    // With the page connected the click is the page's alone: the event at once, no window.
    host.control("tray tray/check-updates");
    events = events_until(*page, [](const json::Value& v) { return v["t"] == "event" && v["event"] == "tray:check-updates"; });
    EXPECT_EQ(events.back(), "tray:check-updates");
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(host.records("window_opened").size(), 1u);
    EXPECT_EQ(host.records("window_focused").size(), 1u);
}

TEST(TestHost, ThePagesUpdaterChecksAndInstallsFromTheUpdateServer) {
    TempDir keys;
    Signer signer(keys.path());
    signer.make_key("release");
    FakeUpdateServer server;
    const std::string installer = "MZ" + std::string(20000, 'i');
    json::Value manifest = {{"version", "1.0.2"},
                            {"notes", "What is new."},
                            {"pub_date", "2026-12-01T10:00:00Z"},
                            {"platforms",
                             {{"windows-x86_64",
                               {{"url", server.url("/dl/dunmora-setup.exe")},
                                {"signature", util::base64_encode(signer.sign("release", installer))}}}}}};
    server.route("/dunmora-latest.json", Route{200, manifest.dump()});
    server.route("/dl/dunmora-setup.exe", Route{200, installer});
    Host host("updater", {}, {},
              {"DUNMORA_TEST_UPDATE_ENDPOINT=" + server.url("/dunmora-latest.json"),
               "DUNMORA_TEST_UPDATE_PUBKEY=" + signer.public_key_base64("release")});
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);

    const json::Value update = reply_value(invoke(*page, 1, "plugin:updater|check"));
    ASSERT_TRUE(update.is_object()) << update;
    EXPECT_EQ(update["version"], "1.0.2");
    EXPECT_EQ(update["currentVersion"], "1.0.1");
    EXPECT_EQ(update["body"], "What is new.");

    // The install: progress on the page's channel, the installer recorded, then the host ends.
    ASSERT_TRUE(page->send(R"({"t":"invoke","id":2,"cmd":"plugin:updater|download_and_install","args":{"onEvent":"__CHANNEL__:5"}})"));
    std::vector<std::string> progress, seen;
    ASSERT_TRUE(eventually([&] {
        auto v = message_value(page->read(200ms));
        if (v && (*v)["t"] != "event") seen.push_back(v->dump());
        if (v && (*v)["t"] == "channel" && (*v)["id"] == 5) progress.push_back((*v)["message"]["event"].get<std::string>());
        return !progress.empty() && progress.back() == "Finished";
    }, 20s)) << (seen.empty() ? std::string("nothing") : seen.back()) << " / " << seen.size();
    EXPECT_EQ(progress.front(), "Started");
    // The program's word that it ends comes before the answer (which the end may overtake),
    // so that the page offers no restart of a program that has ended; its window is closed
    // while the page still reaches the program, before the bridge stops.
    std::vector<std::string> after;  // "exiting", "reply", in the order they came
    bool reply_ok = true;
    for (;;) {
        auto text = page->read(5s);
        if (!text) break;
        auto v = message_value(text);
        if (!v) continue;
        if ((*v)["t"] == "event" && (*v)["event"] == "app://exiting") after.push_back("exiting");
        else if ((*v)["t"] != "channel" && v->contains("id") && (*v)["id"] == 2) {
            after.push_back("reply");
            reply_ok = (*v)["ok"] == true;
        }
    }
    ASSERT_FALSE(after.empty()) << "neither the word nor the answer came";
    EXPECT_EQ(after.front(), "exiting") << json::Value(after).dump();
    EXPECT_TRUE(reply_ok) << "the installation's answer was an error";
    bool main_closed = false;
    for (auto& r : host.records("window_closed")) main_closed = main_closed || r["label"] == "main";
    EXPECT_TRUE(main_closed) << "window main was not closed before the bridge ended the page's connection";
    EXPECT_EQ(host.stop(false), 0);
    auto runs = host.records("installer_run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["file"], "dunmora-setup.exe");
    EXPECT_EQ(runs[0]["bytes"], installer.size());
    EXPECT_EQ(host.records("updater_end_program").size(), 1u);
    EXPECT_EQ(host.records("exited").size(), 1u);
}

TEST(TestHost, TheUpdaterOfTheHostWithoutAnAddressFailsTheCheck) {
    Host host("updater-none");
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);
    const std::string error = reply_error(invoke(*page, 1, "plugin:updater|check"));
    EXPECT_NE(error.find("the update address is not set"), std::string::npos) << error;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(host.records("installer_run").empty());
}

// Without the desktop's shortcut service the program runs on: every hotkey is logged as not
// registered, at the start and after each edit, and the edits themselves succeed.
TEST(TestHost, WithoutGlobalShortcutsHotkeyEditsSucceedAndEachHotkeyIsLoggedAsNotRegistered) {
    Host host("noshortcuts", {}, {}, {"DUNMORA_TEST_NO_GLOBAL_SHORTCUTS=1"});
    ASSERT_TRUE(host.address);
    auto page = host.page();
    ASSERT_TRUE(page);
    const json::Value binding = {{"action", "Toggle"}, {"accelerator", "Control+Alt+D"}, {"enabled", true}};
    const json::Value edit = {{"op", {{"update_hotkey", {{"binding", binding}}}}}};
    json::Value outcome = reply_value(invoke(*page, 1, "apply_config_op", edit.dump()));
    ASSERT_TRUE(outcome.is_object()) << outcome;
    EXPECT_EQ(outcome["hotkeys_changed"], true) << outcome;
    EXPECT_EQ(outcome["config"]["hotkeys"][0]["accelerator"], "Control+Alt+D") << outcome;
    outcome = reply_value(invoke(*page, 2, "apply_config_op", R"({"op":"reset_hotkeys"})"));
    ASSERT_TRUE(outcome.is_object()) << outcome;
    EXPECT_EQ(outcome["config"]["hotkeys"][0]["accelerator"], "Control+Alt+Super+H") << outcome;
    EXPECT_EQ(host.stop(), 0);

    const std::string log = read_file(host.dir() / "data" / "local" / "com.dunmora.app" / "logs" / "dunmora.log");
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const std::string reason = "' not registered: global shortcuts unavailable";
    EXPECT_EQ(count("[WARN][dunmora_lib::hotkeys] hotkey 'Control+Alt+Super+H" + reason), 2u) << log;  // start, reset
    EXPECT_EQ(count("[WARN][dunmora_lib::hotkeys] hotkey 'Control+Alt+D" + reason), 1u) << log;
    EXPECT_TRUE(host.records("hotkey_registered").empty());
}

// An import's summary reaches the page with the file's counts as read (a trigger that the
// engine drops, one of a profile the file lacks, is counted) and its keys in their own order.
TEST(TestHost, TheImportSummaryCountsTheFileAsReadInItsKeyOrder) {
    Host host("import");
    ASSERT_TRUE(host.address);
    const fs::path file = host.dir() / "in.json";
    std::ofstream(file) << R"({"app":"dunmora","schema_version":1,"active_profile_id":"p",
      "profiles":[{"id":"p","name":"P","intensity":40,"color":[0,0,0],
        "animation":{"enabled":true,"duration_ms":180},"focus_mode":"SingleWindow","focus_limit":1,"appearance":null}],
      "rules":[],"displays":[],"hotkeys":[],
      "general":{"autostart":false,"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,"language":"en",
        "follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true},
      "triggers":[{"id":"t","name":"T","enabled":true,"trigger":{"Interval":{"every_min":5}},
        "action":{"ActivateProfile":{"profile_id":"gone"}}},
        {"id":"u","name":"U","enabled":true,"trigger":{"Interval":{"every_min":5}},"action":"RemindBreak"}]})";
    auto page = host.page();
    ASSERT_TRUE(page);
    const json::Value args = {{"path", file.string()}};
    const auto reply = invoke_text(*page, 1, "import_config_command", args.dump());
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(R"("ok":true,"value":{"profiles":1,"rules":0,"displays":0,"hotkeys":0,"triggers":2})"),
              std::string::npos)
        << *reply;
    const json::Value config = reply_value(invoke(*page, 2, "get_config"));
    EXPECT_EQ(config["triggers"].size(), 1u) << config;  // the engine kept one
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace dunmora::testing
