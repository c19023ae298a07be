// The command table against a real engine: every command's reply, the argument errors with
// their texts, names that are not served, a stopped engine, and the two task commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>

#include "core/engine/spawn.hpp"
#include "core/engine_fakes.hpp"
#include "ipc/commands.hpp"
#include "ipc/path_info.hpp"
#include "ipc_fakes.hpp"
#include "desktop/locale_match.hpp"
#include "log/panic.hpp"
#include "support/eventually.hpp"
#include "util/path.hpp"

namespace dunmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace core::engine;
using json::Value;
using Result = util::Expected<Value>;

// Sends commands through ipc::invoke_dispatch and compares the replies, written as "ok <JSON>" or
// "err <text>", with the expected ones. The fixture first needs a context, built by start() around
// a real engine or by use_engine() around a given handle. Main commands must reply before the
// dispatch returns; the two task commands run on a WorkerPool and are waited for. Fakes of the
// shell, the MCP server, the analytics switch and the platform queries show what reached them. The
// pool and the folder report are also tested directly, without the fixture.
Value parse_json(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// Front-end errors go to the fault log of the folder the panic hook was given: one folder for
// the whole program.
const fs::path& fault_log_folder() {
    // Declared before `folder`, whose initializer uses it. Statics are destroyed in reverse order,
    // so the folder on disk outlives the path.
    static const TempDir faults;  // removed when the program ends
    // The lambda runs on the first call and not again, so the hook is installed once however many
    // tests ask. The result is the folder the log code reports, so a test reads where the faults
    // really go.
    static const fs::path folder = [] {
        log::install_panic_hook(faults.path() / "logs");
        return log::panic_log_folder();
    }();
    return folder;
}

// Opened as binary so that line ends arrive unchanged. A file that cannot be opened gives an empty
// string, and the caller's search for a text in it then fails with a plain message.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixture of the command tests; gtest makes a new one for each test. `platform` and `workers`
// are copied into the context by use_engine(), so a test that replaces them must do so before
// start(), or call use_engine() again afterwards.
class IpcTest : public ::testing::Test, public FakeEngineEnv {
public:
    IpcTest() : FakeEngineEnv("store") {
        app->main_window = std::make_shared<FakeWindow>();
        fs::create_directories(dir.path() / "roaming" / "com.dunmora.app" / "logs");
        // Puts a file into the logs folder before export_logs_command runs. The temporary stream
        // closes at the end of the statement, so the text is on disk from then on.
        std::ofstream(dir.path() / "roaming" / "com.dunmora.app" / "logs" / "panic.log") << "earlier fault\n";
    }

    // A real engine with two displays and two profiles, and the context around it.
    void start() {
        // The engine gets its displays from this function, so the replies do not depend on the
        // machine. D2 starts at x = 1920, right where the 1920 wide D1 ends.
        PlatformStarters starters;
        starters.enumerate_displays = [] {
            return std::vector<platform::DisplayInfo>{display("D1", 0, 0, 1920, 1080, true),
                                                      display("D2", 1920, 0, 1280, 1024)};
        };
        auto config = config::default_config();
        config.profiles.push_back(profile("eye", "Eye Care", 55, {255, 168, 80}));
        // A token that is easy to recognise: the get_config row searches the whole reply for it,
        // so a leak under any key would show.
        config.mcp.token = "secret-token";
        auto spawned = spawn_engine(env, config, starters, clock);
        // A failed ASSERT returns from this function and leaves `context` unset. The macro needs a
        // function returning void, which is why start() hands nothing back.
        ASSERT_TRUE(spawned) << spawned.error();
        use_engine(*spawned);
    }

    // Builds a new context from the fixture's present members, replacing an earlier one. The
    // handle is taken by value because a caller may pass engine(), which lives inside the old
    // context, and emplace destroys that before it builds the new one.
    void use_engine(EngineHandle engine) {
        context.emplace(ipc::CommandContext{
            .app = app.get(),
            .engine = std::move(engine),
            .paths = std::make_shared<desktop::FixedPaths>(dir.path() / "roaming", dir.path() / "local",
                                                           dir.path() / "temp"),
            .mcp = &mcp,
            .analytics = &analytics_switch,
            .shell = &shell,
            .platform = platform,
            .workers = workers,
            .clock = clock,
        });
    }

    // The reference points into the context and is good until the next use_engine() or reset.
    EngineHandle& engine() { return context->engine; }

    // Invokes and waits for the reply; main commands must have replied before returning.
    Result invoke(const std::string& command, ipc::Payload args, bool task = false) {
        // Shared because the reply of a task command comes from a worker thread, possibly after
        // the caller has moved on.
        auto box = std::make_shared<ReplyBox>();
        ipc::Invocation invocation{command, std::move(args), box->reply()};
        // The dispatch returns true when the name is served. A refused argument counts as served
        // as well: the error comes through the reply.
        EXPECT_TRUE(ipc::invoke_dispatch(*context, invocation)) << command;
        // Checked before any waiting, so a main command that answered later from another thread
        // would fail here. Task commands may or may not have replied by now, so nothing is said of
        // them.
        if (!task) {
            EXPECT_EQ(box->count(), 1u) << command;
        }
        EXPECT_TRUE(box->wait_for(1)) << command;
        auto results = box->results();
        // A second reply is as wrong as none. The early return below keeps front() away from an
        // empty list.
        EXPECT_EQ(results.size(), 1u) << command;
        if (results.empty()) return util::fail("no reply");
        return results.front();
    }
    Result call(const std::string& command, std::string_view args_json, bool task = false) {
        return invoke(command, ipc::Payload{with_paths(parse_json(args_json))}, task);
    }

    // After a round trip through the engine's queue, every command sent before is handled.
    void barrier() { ASSERT_TRUE(engine().request_config()); }

    // Texts beginning "$DIR/" name files in the test's folder.
    Value with_paths(Value v) const {
        // "$DIR/" is five characters long, so "$DIR/export.json" becomes "export.json" under the
        // test's folder. The path goes back into the JSON as UTF-8.
        if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            if (s.starts_with("$DIR/")) return Value(util::path_to_utf8(dir.path() / util::path_from_utf8(s.substr(5))));
        } else if (v.is_object() || v.is_array()) {
            // v is the function's own copy, so its elements can be replaced in place. For an
            // object the loop visits the values and leaves the keys alone.
            for (auto& element : v) element = with_paths(element);
        }
        return v;
    }

    RecordingShell shell;
    FakeMcp mcp;
    FakeSwitch analytics_switch;
    // The icon query fills this on a pool thread. The tests read it after the reply has arrived,
    // or where the query must not have run.
    std::vector<std::vector<std::string>> icon_requests;
    ipc::PlatformQueries platform{
        [] { return std::vector<std::string>{"code", "notepad"}; },
        [this](const std::vector<std::string>& names) {
            icon_requests.push_back(names);
            std::map<std::string, std::optional<std::string>> icons;
            // "notepad" has an icon and any other name gets none, which the reply shows as null.
            // That keeps a known name without an icon apart from a name that was not asked for.
            for (const auto& name : names)
                icons[name] = name == "notepad" ? std::optional<std::string>("data:image/png;base64,iVBORw0KGgo=")
                                                : std::nullopt;
            return icons;
        }};
    // Two workers are enough here. Tests that depend on the number of workers put in a pool of
    // their own before start().
    std::shared_ptr<ipc::WorkerPool> workers = std::make_shared<ipc::WorkerPool>(2);
    // Declared last and so destroyed first: it holds plain pointers to the shell, the MCP fake and
    // the analytics switch above.
    std::optional<ipc::CommandContext> context;
};

// One row per command (a few commands twice); the rows run in order on one engine.
struct Row {
    std::string command;
    std::string args;
    std::string expected;  // "ok <JSON>" or "err <text>"; empty: `check` decides
    // Runs after the reply has been compared and gets the reply's value. For a row that expects an
    // error it gets a null value, so it can still check side effects.
    std::function<void(IpcTest&, const Value&)> check = nullptr;
};

TEST_F(IpcTest, EveryCommandOfTheTable) {
    start();
    const auto path_text = [&](const fs::path& p) { return util::path_to_utf8(p); };
    // The order of the rows matters. Making "eye" active causes the later delete_profile to be
    // refused and puts "eye" into the export, and the import reads the file that the export wrote.
    // get_state and get_config come first, while the engine still has its starting values.
    const std::vector<Row> rows = {
        {"get_os", "{}", R"(ok "windows")"},
        {"get_state", "{}", "",
         [](IpcTest&, const Value& v) {
             EXPECT_EQ(v["enabled"], true);
             EXPECT_EQ(v["intensity"], 40);
             EXPECT_EQ(v["active_profile_id"], "standard");
             EXPECT_EQ(v["profiles"].size(), 2u);
             EXPECT_TRUE(v["pause_reason"].is_null());
             EXPECT_EQ(v["displays"][1], parse_json(R"({"id":"D2","frame":{"x":1920.0,"y":0.0,"width":1280.0,
                 "height":1024.0},"is_primary":false,"scale_factor":1.0,"name":null})"));
             EXPECT_EQ(v["force_break"], false);
         }},
        {"get_config", "{}", "",
         [](IpcTest&, const Value& v) {
             // The MCP token stays in the back end.
             EXPECT_EQ(v["mcp"], parse_json(R"({"enabled":false,"port":18788,"token":"","allowedTools":null})"));
             EXPECT_EQ(v["profiles"][1]["name"], "Eye Care");
             EXPECT_EQ(v.dump().find("secret-token"), std::string::npos);
         }},
        {"get_settings", "{}", "",
         [](IpcTest& t, const Value& v) {
             EXPECT_EQ(v["mcp"]["token"], "");
             EXPECT_EQ(v, *t.call("get_config", "{}"));
         }},
        {"list_profiles", "{}", "",
         [](IpcTest&, const Value& v) {
             ASSERT_EQ(v.size(), 2u);
             EXPECT_EQ(v[0]["id"], "standard");
             EXPECT_EQ(v[1]["id"], "eye");
             EXPECT_EQ(v[1]["intensity"], 55);
         }},
        {"set_intensity", R"({"intensity":255})", "ok null",
         [](IpcTest& t, const Value&) {
             // "ok null" says that the command was sent, not that it was handled. Without the
             // round trip the state could still be the old one.
             t.barrier();
             // 255 fits the argument's type and is passed on; the engine then holds it at 100. 256
             // is refused earlier, as ArgumentErrorsAndNothingSent shows.
             EXPECT_EQ(t.engine().engine_state().intensity, 100);  // the engine's limit
         }},
        {"set_enabled", R"({"enabled":false,"ignored":[1,2]})", "ok null",
         [](IpcTest& t, const Value&) {
             t.barrier();
             EXPECT_FALSE(t.engine().engine_state().enabled);
         }},
        {"set_active_profile", R"({"profileId":"eye"})", "ok null",
         [](IpcTest& t, const Value&) {
             t.barrier();
             EXPECT_EQ(t.engine().engine_state().active_profile_id, "eye");
         }},
        {"set_active_profile", R"({"profileId":"no-such-profile"})", "ok null",
         [](IpcTest& t, const Value&) {
             t.barrier();
             // An unknown id is still answered with "ok null", because the command does not wait
             // for the engine's verdict. The engine keeps "eye", set by the row before.
             EXPECT_EQ(t.engine().engine_state().active_profile_id, "eye");
         }},
        {"skip_force_break", "{}", "ok null"},
        {"open_settings", "{}", "ok null",
         [](IpcTest& t, const Value&) {
             t.barrier();
             EXPECT_EQ(t.app->main_window->calls(), (std::vector<std::string>{"show", "set_focus"}));
         }},
        {"system_appearance_changed", R"({"dark":true})", "ok null"},
        {"apply_config_op", R"({"op":{"set_ui_theme":{"theme":"mono"}}})", "",
         [](IpcTest& t, const Value& v) {
             EXPECT_EQ(v["config"]["ui_theme"]["theme"], "mono");
             EXPECT_EQ(v["config"]["mcp"]["token"], "");
             EXPECT_TRUE(v["profile"].is_null());
             EXPECT_TRUE(v["rule"].is_null());
             EXPECT_EQ(v["hotkeys_changed"], false);
             EXPECT_EQ(v["general_changed"], false);
             EXPECT_EQ(t.shell.calls(), (std::vector<std::string>{"sync_display_checks 0"}));
             // The shell's record is emptied so that the next rows compare just their own calls.
             // The refused delete_profile below must leave it empty.
             t.shell.clear();
         }},
        {"apply_config_op", R"({"op":{"delete_profile":{"id":"eye"}}})",
         "err cannot delete the active profile; activate another profile first",
         [](IpcTest& t, const Value&) { EXPECT_TRUE(t.shell.calls().empty()); }},
        {"export_config_command", R"({"path":"$DIR/export.json"})", "ok null",
         [](IpcTest& t, const Value&) {
             const auto text = read_text(t.dir.path() / "export.json");
             EXPECT_NE(text.find(R"("app": "dunmora")"), std::string::npos) << text;
             EXPECT_NE(text.find(R"("active_profile_id": "eye")"), std::string::npos) << text;
         }},
        {"import_config_command", R"({"path":"$DIR/export.json"})",
         R"(ok {"profiles":2,"rules":0,"displays":0,"hotkeys":2,"triggers":5})",
         [](IpcTest& t, const Value&) {
             // An import changes hotkeys and general settings; the language stays "en".
             EXPECT_EQ(t.shell.calls(),
                       (std::vector<std::string>{"unregister_all_hotkeys", "register_hotkeys 2", "set_autostart false",
                                                 "tray_label_language", "sync_display_checks 0"}));
         }},
        {"mcp_status", "{}", R"(ok {"enabled":false,"port":18788,"running":false,"tokenSet":true})"},
        {"mcp_rotate_token", "{}", R"(ok "11111111-2222-4333-8444-555555555555")"},
        {"get_path_info", "{}", "",
         [&](IpcTest& t, const Value& v) {
             const auto data = t.dir.path() / "roaming" / "com.dunmora.app";
             EXPECT_EQ(v["appDataDir"], path_text(data));
             EXPECT_EQ(v["logDir"], path_text(data / "logs"));
             EXPECT_EQ(v["tempDir"], path_text(t.dir.path() / "temp" / "dunmora"));
             EXPECT_EQ(v["os"], "windows");
             EXPECT_EQ(v.size(), 4u);
         }},
        {"get_builtin_exempts", "{}",
         R"(ok ["Shell_TrayWnd","Shell_SecondaryTrayWnd","DV2ControlHost","Progman","WorkerW"])"},
        {"list_running_apps", "{}", R"(ok [{"name":"code"},{"name":"notepad"}])"},
        {"get_app_icons", R"({"names":["notepad","code","notepad"]})",
         R"(ok {"code":null,"notepad":"data:image/png;base64,iVBORw0KGgo="})",
         [](IpcTest& t, const Value&) {
             // The request was notepad, code, notepad: the repeat is dropped and the first order
             // kept. The reply lists "code" first since JSON objects here are sorted by key.
             EXPECT_EQ(t.icon_requests, (std::vector<std::vector<std::string>>{{"notepad", "code"}}));
         }},
        {"get_app_icons", R"({"names":[]})", "ok {}"},
        {"export_logs_command", "{}", "",
         [](IpcTest& t, const Value& v) {
             ASSERT_TRUE(v.is_string());
             const auto archive = util::path_from_utf8(v.get<std::string>());
             // The archive lands in the logs folder itself. Its name is not compared beyond the
             // extension.
             EXPECT_EQ(archive.parent_path(), t.dir.path() / "roaming" / "com.dunmora.app" / "logs");
             EXPECT_EQ(archive.extension(), ".zip");
             EXPECT_TRUE(fs::is_regular_file(archive));
         }},
        {"write_frontend_error_command", R"({"error":"TypeError: x is undefined"})", "ok null",
         [](IpcTest&, const Value&) {
             const auto text = read_text(fault_log_folder() / "panic.log");
             EXPECT_NE(text.find("=== FRONTEND ERROR at"), std::string::npos) << text;
             EXPECT_NE(text.find("  TypeError: x is undefined"), std::string::npos) << text;
         }},
        {"get_analytics_enabled", "{}", "ok true"},
        {"set_analytics_enabled", R"({"enabled":false})", "ok null",
         [](IpcTest& t, const Value&) { EXPECT_FALSE(t.analytics_switch.enabled); }},
        {"get_analytics_enabled", "{}", "ok false"},
        {"normalize_locale", R"({"locale":"zh-Hant"})", R"(ok "zh-TW")"},
        {"normalize_locale", R"({"locale":"dev"})", R"(ok "de")"},
        {"normalize_locale", R"({"locale":"zh-cn"})", R"(ok "en")"},
        // Which language it finds is in DetectSystemLanguageFollowsTheLocaleVariables.
        {"detect_system_language", "{}", "",
         [](IpcTest&, const Value& v) {
             ASSERT_TRUE(v.is_string());
             // The answer depends on the machine, so just membership is checked: it must be one of
             // the program's own languages.
             EXPECT_NE(std::find(std::begin(desktop::kLocales), std::end(desktop::kLocales), v.get<std::string>()),
                       std::end(desktop::kLocales));
         }},
        {"request_accessibility", "{}", "ok true"},
        {"get_accessibility_status", "{}", "ok null"},
    };
    (void)fault_log_folder();

    std::set<std::string> covered;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.args);
        // For these two commands call() skips the demand that the reply be there when the dispatch
        // returns.
        const bool task = row.command == "list_running_apps" || row.command == "get_app_icons";
        const auto result = call(row.command, row.args, task);
        if (!row.expected.empty()) {
            EXPECT_EQ(describe(result), row.expected);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
        if (row.check && result) row.check(*this, *result);
        // An expected error has no value to hand on, so the check gets a null one. The
        // delete_profile row needs this to see that the shell was left alone.
        if (row.check && !result && !row.expected.empty()) row.check(*this, Value());
        covered.insert(row.command);
    }
    const auto names = ipc::command_names();
    // Compared in both directions: a new command without a row fails here, and so does a row for a
    // name that the table no longer has.
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
    // The set above would swallow a name listed twice; the plain count does not.
    EXPECT_EQ(names.size(), 28u);
}

// The commands that only pass their word on: what reaches the engine is exactly that word.
TEST_F(IpcTest, ForwardingCommandsSendTheirCommandToTheEngine) {
    // There is no engine behind this channel. The test keeps the receiving end and reads the
    // messages itself, so the exact command can be compared, not just its effect.
    auto [tx, rx] = util::make_channel<EngineMessage>();
    use_engine(EngineHandle(tx, std::make_shared<SharedSnapshot>()));
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"set_enabled", R"({"enabled":false})"},
             {"set_intensity", R"({"intensity":42})"},
             {"set_active_profile", R"({"profileId":"eye"})"},
             {"skip_force_break", "{}"},
             {"open_settings", "{}"},
             {"system_appearance_changed", R"({"dark":true})"},
             {"system_appearance_changed", R"({"dark":false})"}})
        EXPECT_EQ(describe(call(command, args)), "ok null") << command;
    std::vector<EngineCommand> sent;
    // The main commands have replied by now and their messages are queued, so reading until the
    // channel is empty gets them all without waiting.
    while (auto m = rx.try_recv()) {
        auto* c = std::get_if<message::Command>(&*m);
        ASSERT_NE(c, nullptr);
        sent.push_back(c->command);
    }
    // The comparison covers order as well as values. 42 arrives as it was sent, and the two
    // appearance messages differ in nothing but their flag.
    EXPECT_EQ(sent, (std::vector<EngineCommand>{cmd::SetEnabled{false}, cmd::SetIntensity{42},
                                                cmd::ActivateProfile{"eye"}, cmd::SkipForceBreak{},
                                                cmd::ShowMainWindow{}, cmd::SystemAppearanceChanged{true},
                                                cmd::SystemAppearanceChanged{false}}));
}

#ifndef _WIN32
// Here the system's languages are the POSIX locale variables: LC_ALL before LC_MESSAGES
// before LANG, the encoding and modifier cut off, then reduced to the nine languages.
TEST_F(IpcTest, DetectSystemLanguageFollowsTheLocaleVariables) {
    start();
    const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // The old values are copied as strings, since later setenv calls may invalidate the pointers
    // getenv returned. nullopt stands for a variable that was not set, which is not the same as
    // one set to empty.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // nullptr means unset and "" set but empty. An empty LC_ALL does not win: the second case goes
    // on to LC_MESSAGES and gives "fr". "C" and Portuguese are outside the supported languages and
    // end as "en".
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"ja_JP.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ja"},
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", "fr"},
        {nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
        {nullptr, nullptr, "ko_KR@euro", "ko"},
        {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "pt_BR.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "en"},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.lc_all, c.lc_messages, c.lang};
        // All three variables are written for every case, set or removed, so nothing is left over
        // from the case before.
        for (std::size_t i = 0; i < 3; ++i) {
            if (values[i]) setenv(names[i], values[i], 1);
            else unsetenv(names[i]);
        }
        EXPECT_EQ(describe(call("detect_system_language", "{}")), std::string("ok \"") + c.expected + "\"")
            << (c.lang ? c.lang : "-");
    }
    // The environment belongs to the whole process, so later tests would see the changes. The loop
    // above uses EXPECT, which does not return early, so a wrong language still gets here.
    for (std::size_t i = 0; i < 3; ++i) {
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
        else unsetenv(names[i]);
    }
}
#endif

TEST_F(IpcTest, ArgumentErrorsAndNothingSent) {
    start();
    // Pairs of a command and its arguments, matched by position with the texts in `expected`. Keys
    // are case-sensitive, so "Enabled" counts as missing, and so does the key when the arguments
    // are an array. intensity must fit 0 to 255: 256 and -1 are invalid values, while 50.5 and
    // "50" are invalid types.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"set_enabled", "{}"},
        {"set_enabled", R"({"enabled":"x"})"},
        {"set_enabled", R"({"Enabled":true})"},
        {"set_enabled", "[true]"},
        {"set_intensity", R"({"intensity":256})"},
        {"set_intensity", R"({"intensity":-1})"},
        {"set_intensity", R"({"intensity":50.5})"},
        {"set_intensity", R"({"intensity":"50"})"},
        {"set_active_profile", R"({"profileId":5})"},
        {"set_active_profile", R"({"profile_id":"eye"})"},
        {"system_appearance_changed", R"({"dark":null})"},
        {"apply_config_op", "{}"},
        {"apply_config_op", R"({"op":"no_such_op"})"},
        {"apply_config_op", R"({"op":{"set_ui_theme":{}}})"},
        {"apply_config_op", R"({"op":{"set_ui_theme":{"theme":"a"},"reset_hotkeys":null}})"},
        {"export_config_command", "{}"},
        {"import_config_command", R"({"path":1})"},
        {"get_app_icons", R"({"names":"notepad"})"},
        {"get_app_icons", R"({"names":["notepad",1]})"},
        {"get_app_icons", "{}"},
        {"write_frontend_error_command", R"({"error":{"message":"x"}})"},
        {"set_analytics_enabled", R"({"enabled":0})"},
        {"normalize_locale", "{}"},
    };
    const std::vector<std::string> expected = {
        "err invalid args `enabled` for command `set_enabled`: command set_enabled missing required key enabled",
        "err invalid args `enabled` for command `set_enabled`: invalid type: string \"x\", expected a boolean",
        "err invalid args `enabled` for command `set_enabled`: command set_enabled missing required key enabled",
        "err invalid args `enabled` for command `set_enabled`: command set_enabled missing required key enabled",
        "err invalid args `intensity` for command `set_intensity`: invalid value: integer `256`, expected u8",
        "err invalid args `intensity` for command `set_intensity`: invalid value: integer `-1`, expected u8",
        "err invalid args `intensity` for command `set_intensity`: invalid type: floating point `50.5`, expected u8",
        "err invalid args `intensity` for command `set_intensity`: invalid type: string \"50\", expected u8",
        "err invalid args `profileId` for command `set_active_profile`: invalid type: integer `5`, expected a string",
        "err invalid args `profileId` for command `set_active_profile`: command set_active_profile missing required "
        "key profileId",
        "err invalid args `dark` for command `system_appearance_changed`: invalid type: null, expected a boolean",
        "err invalid args `op` for command `apply_config_op`: command apply_config_op missing required key op",
        "err invalid args `op` for command `apply_config_op`: unknown variant `no_such_op`, expected one of "
        "`create_profile`, `update_profile`, `duplicate_profile`, `delete_profile`, `move_profile`, "
        "`create_trigger`, `update_trigger`, `delete_trigger`, `seed_preset_triggers`, `create_rule`, "
        "`update_rule`, `delete_rules`, `set_rule_enabled`, `update_display`, `reset_display`, `update_hotkey`, "
        "`reset_hotkeys`, `update_general`, `set_ui_theme`, `set_mcp`, `import_config`",
        "err invalid args `op` for command `apply_config_op`: missing field `theme`",
        "err invalid args `op` for command `apply_config_op`: invalid value: map, expected map with a single key",
        "err invalid args `path` for command `export_config_command`: command export_config_command missing "
        "required key path",
        "err invalid args `path` for command `import_config_command`: invalid type: integer `1`, expected a string",
        "err invalid args `names` for command `get_app_icons`: invalid type: string \"notepad\", expected a sequence",
        "err invalid args `names` for command `get_app_icons`: invalid type: integer `1`, expected a string",
        "err invalid args `names` for command `get_app_icons`: command get_app_icons missing required key names",
        "err invalid args `error` for command `write_frontend_error_command`: invalid type: map, expected a string",
        "err invalid args `enabled` for command `set_analytics_enabled`: invalid type: integer `0`, expected a "
        "boolean",
        "err invalid args `locale` for command `normalize_locale`: command normalize_locale missing required key "
        "locale",
    };
    // Both lists are read with the same index, so unequal lengths must stop the test before the
    // loop.
    ASSERT_EQ(calls.size(), expected.size());
    // Taken before the bad calls, so that the comparison at the end needs no assumption about the
    // engine's starting values.
    const auto before = engine().engine_state();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& [command, args] = calls[i];
        // get_app_icons is flagged as a task, so its error is waited for instead of being demanded
        // at once.
        EXPECT_EQ(describe(call(command, args, command == "get_app_icons")), expected[i]) << command << " " << args;
    }
    // A refused argument sends nothing and applies nothing.
    barrier();
    const auto after = engine().engine_state();
    EXPECT_EQ(after.intensity, before.intensity);
    EXPECT_EQ(after.enabled, before.enabled);
    EXPECT_TRUE(shell.calls().empty());
    // The bad set_ui_theme calls named either no theme or the theme "a" beside a second operation.
    // The theme the engine started with must still be there, so no half of such an edit was
    // applied.
    EXPECT_EQ(engine().request_config()->ui_theme.theme, "apple");
    EXPECT_TRUE(icon_requests.empty());
    EXPECT_TRUE(analytics_switch.enabled);
}

TEST_F(IpcTest, BytesPayloadIsRefusedForEveryDataArgument) {
    start();
    // Two raw bytes instead of JSON. A command that needs an argument has no key to look up in
    // them, and the error names the first one it wanted.
    const ipc::Payload bytes = ipc::RawBytes{"\x01\x02"};
    EXPECT_EQ(describe(invoke("set_enabled", bytes)),
              "err invalid args `enabled` for command `set_enabled`: command set_enabled expected a value for key "
              "enabled but the IPC call used a bytes payload");
    EXPECT_EQ(describe(invoke("get_app_icons", bytes, true)),
              "err invalid args `names` for command `get_app_icons`: command get_app_icons expected a value for key "
              "names but the IPC call used a bytes payload");
    // Commands without data arguments do not look at the payload.
    EXPECT_EQ(describe(invoke("get_os", bytes)), R"(ok "windows")");
    // A task command without arguments accepts the payload as well and does its normal work.
    EXPECT_EQ(describe(invoke("list_running_apps", bytes, true)), R"(ok [{"name":"code"},{"name":"notepad"}])");
}

TEST_F(IpcTest, NamesOutsideTheTableAreNotServed) {
    start();
    // Near misses of a real name: other case, a space or line end around it, a letter short. The
    // match has to be exact, with no trimming or folding.
    for (const std::string name : {"Get_state", "GET_STATE", " get_state", "get_state ", "get_stat", "get_state\n",
                                   "", "plugin:tamoanalytics|track_event", "get_config_command"}) {
        auto box = std::make_shared<ReplyBox>();
        ipc::Invocation invocation{name, ipc::Payload{Value::object()}, box->reply()};
        EXPECT_FALSE(ipc::invoke_dispatch(*context, invocation)) << name;
        EXPECT_EQ(box->count(), 0u) << name;
        // A name that is not served must leave the invocation as it was, with a usable reply,
        // because the caller is then the one to answer, with not_found_text for instance.
        EXPECT_TRUE(invocation.reply) << "the invocation stays with the caller";
        EXPECT_EQ(invocation.command, name);
        EXPECT_EQ(ipc::not_found_text(invocation.command), "Command " + name + " not found");
    }
    // The same through the bridge's form of the handler.
    const auto dispatch = ipc::make_dispatch(std::make_shared<ipc::CommandContext>(*context));
    auto box = std::make_shared<ReplyBox>();
    ipc::Invocation unknown{"Get_State", ipc::Payload{Value::object()}, box->reply()};
    EXPECT_FALSE(dispatch(unknown));
    ipc::Invocation known{"get_os", ipc::Payload{Value::object()}, box->reply()};
    EXPECT_TRUE(dispatch(known));
    // Both invocations share one box, so a count of 1 shows that the known one replied and the
    // unknown one did not.
    EXPECT_EQ(box->count(), 1u);
}

TEST_F(IpcTest, StoppedEngine) {
    // The receiver is moved into an inner scope below and destroyed there. With no reader left,
    // anything that waits for an answer learns that the engine has stopped.
    auto [tx, rx] = util::make_channel<EngineMessage>();
    use_engine(EngineHandle(tx, std::make_shared<SharedSnapshot>()));
    { auto gone = std::move(rx); }
    // The senders never fail; the snapshot is still there to read.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"set_enabled", R"({"enabled":true})"},
             {"set_intensity", R"({"intensity":10})"},
             {"set_active_profile", R"({"profileId":"standard"})"},
             {"skip_force_break", "{}"},
             {"open_settings", "{}"},
             {"system_appearance_changed", R"({"dark":false})"}})
        EXPECT_EQ(describe(call(command, args)), "ok null") << command;
    EXPECT_TRUE(call("get_state", "{}"));
    // The snapshot was made empty and no engine ever filled it, so the list has no profiles.
    // Reading it involves no message, hence no error.
    EXPECT_EQ(describe(call("list_profiles", "{}")), "ok []");
    // Whatever needs the engine's answer says so.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_config", "{}"},
             {"get_settings", "{}"},
             {"apply_config_op", R"({"op":"reset_hotkeys"})"},
             {"export_config_command", R"({"path":"$DIR/never.json"})"},
             {"mcp_status", "{}"}})
        EXPECT_EQ(describe(call(command, args)), "err engine stopped") << command;
    // The export has to get the configuration from the engine first, so a failure there comes
    // before the file would be created.
    EXPECT_FALSE(fs::exists(dir.path() / "never.json"));
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(IpcTest, StalledEngineTimesOut) {
    // Unlike in StoppedEngine, rx stays alive to the end of the test. The channel is open, the
    // messages are accepted, and the waiting caller has just the time limit to end on.
    auto [tx, rx] = util::make_channel<EngineMessage>();  // nobody reads
    // The last argument is how long the handle waits for a reply. 50 ms keeps the test short, as
    // two commands have to run into it.
    use_engine(EngineHandle(tx, std::make_shared<SharedSnapshot>(), std::chrono::milliseconds(50)));
    EXPECT_EQ(describe(call("get_config", "{}")), "err engine reply timeout");
    EXPECT_EQ(describe(call("apply_config_op", R"({"op":"seed_preset_triggers"})")), "err engine reply timeout");
    // Without an outcome there is no new configuration for the shell to follow.
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(IpcTest, ConfigEditsBringTheShellInLine) {
    start();
    // The language changes from "en" to "de": the tray is rebuilt.
    auto general = parse_json(R"({"autostart":true,"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,
        "language":"de","follow_system_appearance":false,"start_minimized":false,"pause_on_system_view":true})");
    Value args = Value::object();
    // Indexing a JSON null turns it into an object, so this one line builds
    // {"op":{"update_general":{"general":...}}}.
    args["op"]["update_general"]["general"] = general;
    auto outcome = invoke("apply_config_op", ipc::Payload{args});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["general_changed"], true);
    // The order is part of the expectation. The label language is set before the tray menu is
    // rebuilt, so that the new menu can use it. The import row of the command table kept the
    // language at "en" and had no rebuild.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"set_autostart true", "tray_label_language", "rebuild_tray_menu",
                                                       "sync_display_checks 0"}));
    // Leaves an empty record, so that the next comparison holds just the calls of the hotkey
    // reset.
    shell.clear();
    // Hotkeys reset, with a failing unregister-all: the bindings are registered anyway.
    shell.unregister_error = "shortcut service gone";
    outcome = call("apply_config_op", R"({"op":"reset_hotkeys"})");
    ASSERT_TRUE(outcome) << outcome.error();
    // general_changed does not apply to this edit, so the autostart and tray calls are absent. Two
    // bindings are registered although the step before reported an error.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unregister_all_hotkeys", "register_hotkeys 2",
                                                       "sync_display_checks 0"}));
    // The failure ends as one warning in the log, while the command itself still answered with
    // success.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "WARN dunmora_lib::ipc: unregister_all hotkeys failed: shortcut service gone"}));
}

// The store cannot be written (a file where its folder should be): an edit applies now, the
// shell follows it and the windows hear of it, but the answer is an error that says it was
// not saved. The same for an import.
TEST_F(IpcTest, AnEditThatCouldNotBeSavedAppliesAndIsAnsweredAsAFailure) {
    // A plain file at this path keeps a folder from being created there. It has to be in place
    // before start(), which brings up the engine that uses the store.
    std::ofstream(dir.path() / "store") << "a file where the store's folder should be";
    start();
    const std::string unsaved = "err the change applies now but could not be saved: ";
    // Drops the events of the engine's start, so that the names compared below belong to this edit
    // alone.
    app->clear();
    auto answer = describe(call("apply_config_op", R"({"op":{"set_ui_theme":{"theme":"mono"}}})"));
    EXPECT_TRUE(answer.starts_with(unsaved)) << answer;
    // A bare prefix would also pass starts_with. The length check makes sure that some reason
    // follows it, whose wording is left open.
    EXPECT_GT(answer.size(), unsaved.size()) << "the reason follows";
    EXPECT_EQ(engine().request_config().value().ui_theme.theme, "mono");
    EXPECT_EQ(app->names(), (std::vector<std::string>{"config-changed", "engine-state-changed"}));

    // The theme edit above made the shell follow it too, and those calls would mix with the ones
    // expected from reset_hotkeys.
    shell.clear();
    answer = describe(call("apply_config_op", R"({"op":"reset_hotkeys"})"));
    EXPECT_TRUE(answer.starts_with(unsaved)) << answer;
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unregister_all_hotkeys", "register_hotkeys 2",
                                                       "sync_display_checks 0"}));

    // The export writes outside the store's folder, so it succeeds. It has to, since the import
    // below would otherwise fail for want of a file and not because of the store.
    ASSERT_EQ(describe(call("export_config_command", R"({"path":"$DIR/export.json"})")), "ok null");
    answer = describe(call("import_config_command", R"({"path":"$DIR/export.json"})"));
    EXPECT_TRUE(answer.starts_with(unsaved)) << answer;
    // A refused edit is still refused as before: nothing applied, nothing to save.
    answer = describe(call("apply_config_op", R"({"op":{"delete_profile":{"id":"nope"}}})"));
    // Both halves count: it is an error, and not the "applies now" one, which would tell the user
    // that a refused edit had taken effect.
    EXPECT_TRUE(answer.starts_with("err ") && !answer.starts_with(unsaved)) << answer;
}

// --- the task commands -------------------------------------------------------------------

// Queries that wait at a gate, so that the test sees them running at the same time.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // `inside` counts the threads now in pass(), and `most_inside` keeps its highest value, which
    // shows how many jobs really ran at once. Both are guarded by the mutex, as is `threads`.
    int inside = 0, most_inside = 0;
    std::set<std::thread::id> threads;

    // Called from the query under test: it records the thread, reports the arrival and holds the
    // caller until release(). The gate stays open afterwards, so later callers walk through
    // without waiting.
    void pass() {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        // The increment comes first, so the caller counts itself: the third thread to arrive
        // raises both values to 3.
        most_inside = std::max(most_inside, ++inside);
        changed.notify_all();
        // Waiting gives up the mutex, so other threads can enter meanwhile and be counted. It is
        // held again when the wait ends, which guards the decrement below.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });  // a failed test still ends
        --inside;
    }
    bool wait_inside(int count) {
        // Returns false after 10 seconds instead of hanging, so the test can fail with a message
        // when too few jobs arrive.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= count; });
    }
    void release() {
        {
            // The flag is set under the mutex. Otherwise a thread that had just found it false but
            // was not yet asleep could miss the notification.
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

TEST_F(IpcTest, TaskCommandsRunConcurrentlyOffTheCallingThreadAndEachReplies) {
    // Shared with the queries, because the workers may still be using the gate when the test body
    // has ended.
    auto gate = std::make_shared<Gate>();
    platform.collect_running_apps = [gate] {
        gate->pass();
        return std::vector<std::string>{"explorer"};
    };
    platform.get_app_icons = [gate](const std::vector<std::string>& names) {
        gate->pass();
        std::map<std::string, std::optional<std::string>> icons;
        for (const auto& name : names) icons[name] = "data:image/png;base64," + name;
        return icons;
    };
    // Three workers for 24 calls, so most of the work has to queue. Replaced before start(), which
    // copies the pool into the context.
    workers = std::make_shared<ipc::WorkerPool>(3);
    start();

    constexpr int kCallers = 4, kPerCaller = 6;
    // Sized up front so that the threads write to different elements and need no lock. Caller 2
    // with call 3 uses index 2 * 6 + 3 = 15.
    std::vector<std::shared_ptr<ReplyBox>> boxes(kCallers * kPerCaller);
    std::vector<std::thread::id> callers(kCallers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t)
        threads.emplace_back([&, t] {
            callers[t] = std::this_thread::get_id();
            for (int i = 0; i < kPerCaller; ++i) {
                auto& box = boxes[t * kPerCaller + i];
                box = std::make_shared<ReplyBox>();
                Value args = Value::object();
                // The two names coincide when t equals i: caller 1 with call 1 asks for "app1"
                // twice. The expected object then has one key as well, since the second assignment
                // overwrites the first.
                args["names"] = Value::array({"app" + std::to_string(t), "app" + std::to_string(i)});
                // Odd calls ask for icons and even ones for the running apps, 12 of each, so both
                // commands are in the queue together.
                ipc::Invocation invocation{i % 2 ? "get_app_icons" : "list_running_apps", ipc::Payload{args},
                                           box->reply()};
                EXPECT_TRUE(ipc::invoke_dispatch(*context, invocation));
            }
        });
    for (auto& th : threads) th.join();
    // Every call has returned while the work is still held at the gate.
    ASSERT_TRUE(gate->wait_inside(3));
    // With the gate shut no job can have finished, so a reply here would have come from somewhere
    // other than the work itself.
    for (const auto& box : boxes) EXPECT_EQ(box->count(), 0u);
    gate->release();

    for (int t = 0; t < kCallers; ++t)
        for (int i = 0; i < kPerCaller; ++i) {
            const auto& box = boxes[t * kPerCaller + i];
            // Release does not mean finished: the 21 calls still queued run in turns of three at
            // most, so each box is waited for.
            ASSERT_TRUE(box->wait_for(1));
            const auto results = box->results();
            ASSERT_EQ(results.size(), 1u);
            if (i % 2) {
                const std::string a = "app" + std::to_string(t), b = "app" + std::to_string(i);
                Value expected = Value::object();
                expected[a] = "data:image/png;base64," + a;
                expected[b] = "data:image/png;base64," + b;
                EXPECT_EQ(describe(results[0]), "ok " + expected.dump());
            } else {
                EXPECT_EQ(describe(results[0]), R"(ok [{"name":"explorer"}])");
            }
            // The reply must come from a worker. A caller that worked off the queue itself would
            // show up with its own id.
            EXPECT_EQ(std::find(callers.begin(), callers.end(), box->threads()[0]), callers.end());
        }
    // Exactly three: fewer would mean that the jobs ran one after another, more that the pool went
    // beyond its size.
    EXPECT_EQ(gate->most_inside, 3);
    for (const auto& id : gate->threads) EXPECT_EQ(std::find(callers.begin(), callers.end(), id), callers.end());
    EXPECT_EQ(gate->threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(IpcTest, FailedTaskWorkGivesAnEmptyResult) {
    // An exception from a query must not reach the front end as an error: the running apps become
    // an empty list and the icons an empty object. bad_alloc below stands for a failure that is
    // not a runtime_error.
    platform.collect_running_apps = []() -> std::vector<std::string> { throw std::runtime_error("no snapshot"); };
    platform.get_app_icons = [](const std::vector<std::string>&) -> std::map<std::string, std::optional<std::string>> {
        throw std::bad_alloc();
    };
    start();
    EXPECT_EQ(describe(call("list_running_apps", "{}", true)), "ok []");
    EXPECT_EQ(describe(call("get_app_icons", R"({"names":["a"]})", true)), "ok {}");
    // The pool goes on serving afterwards.
    EXPECT_EQ(describe(call("list_running_apps", "{}", true)), "ok []");

    // No queries at all, and no pool: empty results too, arguments still checked.
    platform = {};
    // From here on the pool takes no jobs. Both commands still have to reply, or the front end
    // would wait for good.
    workers->shutdown();
    // The context holds its own copy of the queries, so clearing `platform` has no effect until
    // the context is built again around the same engine.
    use_engine(engine());
    EXPECT_EQ(describe(call("list_running_apps", "{}", true)), "ok []");
    EXPECT_EQ(describe(call("get_app_icons", R"({"names":["a"]})", true)), "ok {}");
    EXPECT_EQ(describe(call("get_app_icons", R"({"names":true})", true)),
              "err invalid args `names` for command `get_app_icons`: invalid type: boolean `true`, expected a sequence");
    // Neither the throwing queries nor the closed pool leave a trace in this log.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(IpcTest, NoRunningAppsGivesAnEmptyList) {
    platform.collect_running_apps = [] { return std::vector<std::string>{}; };
    start();
    EXPECT_EQ(describe(call("list_running_apps", "{}", true)), "ok []");
}

// The program's end: the queued jobs are refused (their `refused` runs, not the job), the
// job that runs is waited for, and later jobs are not taken.
TEST(WorkerPool, ShutdownRefusesTheQueuedJobsWaitsForTheRunningOneAndTakesNoMore) {
    // The gate and the counters are declared before the pool. The jobs hold references to them, so
    // they must be destroyed after it.
    Gate gate;
    std::atomic<int> ran{0}, refused{0}, first{0};
    ipc::WorkerPool pool(1);
    ASSERT_TRUE(pool.submit([&] {
        gate.pass();
        ++first;
    }));
    // The one worker is now known to be inside the first job. Without this wait the jobs below
    // might be submitted before it had been picked up, and "queued" would mean something else.
    ASSERT_TRUE(gate.wait_inside(1));
    // The second argument would be called if the job failed and is left empty; the third is called
    // if the job is refused.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }, {}, [&] { ++refused; }));
    // shutdown() waits for the running job, which waits for the gate, so it needs a thread of its
    // own. Called here directly, it would sit out its 20 seconds.
    auto end = std::async(std::launch::async, [&] { return pool.shutdown(std::chrono::seconds(20)); });
    // The result is kept and checked after the release. The refusals must come while the first job
    // is still held, but a failed check must not leave the gate shut.
    const bool all_refused = eventually([&] { return refused == 5; });
    gate.release();
    EXPECT_TRUE(all_refused) << refused << " of 5 queued jobs refused";
    EXPECT_TRUE(end.get()) << "the running job had returned";
    EXPECT_EQ(first, 1);
    EXPECT_EQ(ran, 0) << "a queued job ran at the end";
    ipc::WorkerPool::Job late = [&ran] { ++ran; };
    // submit() takes the job by rvalue reference and moves from it just when it accepts it. `late`
    // can therefore still be called after the refusal.
    EXPECT_FALSE(pool.submit(std::move(late)));
    EXPECT_TRUE(late) << "a refused job stays with the caller";
    // A second shutdown finds all workers ended and answers true at once, so calling it twice does
    // no harm.
    EXPECT_TRUE(pool.shutdown());
    EXPECT_EQ(ran, 0);
}

// A job that never returns (a query stuck in the system) does not hold the program's end
// beyond the bound: its worker is let go, the work queued behind it is answered as refused,
// and the worker, once its job returns, ends on what it owns (the pool is gone by then).
TEST_F(IpcTest, AStuckTaskDoesNotHoldTheEndAndTheQueuedOnesAreRefused) {
    auto gate = std::make_shared<Gate>();
    platform.collect_running_apps = [gate] {
        gate->pass();
        return std::vector<std::string>{"explorer"};
    };
    // One worker, so the second command has to stay in the queue for as long as the first one is
    // stuck.
    workers = std::make_shared<ipc::WorkerPool>(1);
    start();
    auto stuck = std::make_shared<ReplyBox>();
    ipc::Invocation first{"list_running_apps", ipc::Payload{Value::object()}, stuck->reply()};
    ASSERT_TRUE(ipc::invoke_dispatch(*context, first));
    ASSERT_TRUE(gate->wait_inside(1));
    auto queued = std::make_shared<ReplyBox>();
    ipc::Invocation second{"get_app_icons", ipc::Payload{parse_json(R"({"names":["a"]})")}, queued->reply()};
    ASSERT_TRUE(ipc::invoke_dispatch(*context, second));

    constexpr auto kBound = std::chrono::milliseconds(200);
    // A reference of the test's own, so that the pool can still be asked after the end. It is
    // given up below together with the others.
    auto pool = workers;
    const auto before = std::chrono::steady_clock::now();
    auto end = std::async(std::launch::async, [pool, kBound] { return pool->shutdown(kBound); });
    // Five seconds is far above the 200 ms bound, so a slow machine passes, while an end that
    // waits for the stuck job does not.
    const bool in_time = end.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - before;
    if (!in_time) gate->release();  // the end waited for the job: let it go on, so that the test ends
    ASSERT_TRUE(in_time) << "the end waited for a job that does not return";
    EXPECT_FALSE(end.get()) << "a worker whose job runs on was reported ended";
    // The lower limit matters too: giving up at once would abandon jobs about to finish. The 10 ms
    // are slack for the clocks.
    EXPECT_GE(took, kBound - std::chrono::milliseconds(10)) << "the end did not wait for the job";
    ASSERT_TRUE(queued->wait_for(1));
    EXPECT_EQ(describe(queued->results()[0]), "err the program is shutting down");
    // The stuck command has no answer yet. It was not refused with the queued one, because its job
    // had started and will still reply by itself.
    EXPECT_EQ(stuck->count(), 0u);
    EXPECT_FALSE(pool->shutdown(std::chrono::milliseconds(50))) << "a worker let go was reported ended while its job runs";

    // The pool and the commands' context go; the stuck job then returns and still answers.
    context.reset();
    // The context, the fixture and the local variable each share the pool; it is destroyed once
    // the last of the three lets go.
    workers.reset();
    pool.reset();
    gate->release();
    ASSERT_TRUE(stuck->wait_for(1));
    EXPECT_EQ(describe(stuck->results()[0]), R"(ok [{"name":"explorer"}])");
    // The command refused earlier must not be answered a second time when its former worker comes
    // free.
    EXPECT_EQ(queued->count(), 1u);
}

TEST(WorkerPool, AJobThatThrowsIsAnsweredThroughItsFailureAndTheWorkerGoesOn) {
    ipc::WorkerPool pool(1);
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> done{0};
    // Called on the worker's thread, hence the lock around the list.
    auto failed = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        failures.push_back(text);
    };
    ipc::WorkerPool::Job throws = [] { throw std::runtime_error("the query broke"); };
    ASSERT_TRUE(pool.submit(std::move(throws), failed));
    // Throws an int, which has no what() to report. The pool must catch this too, since an
    // exception leaving a thread's function ends the program, and it gives the text "unknown
    // failure".
    ipc::WorkerPool::Job odd = [] { throw 7; };
    ASSERT_TRUE(pool.submit(std::move(odd), failed));
    ipc::WorkerPool::Job fine = [&done] { ++done; };
    ASSERT_TRUE(pool.submit(std::move(fine), failed));
    // The one worker takes the jobs in order, so once the third has run, the first two have failed
    // and been reported.
    ASSERT_TRUE(eventually([&] { return done == 1; }));  // the jobs queued at the end are refused
    // The worker has ended after this, so `failures` can be read below without the lock.
    pool.shutdown();
    EXPECT_EQ(failures, (std::vector<std::string>{"the query broke", "unknown failure"}));
    EXPECT_EQ(done, 1);
}

// Checks that size() grows with demand: 0 before any job, 1 after the first, 2 after the second
// while the first still blocks, and still 2 after the third, which has to queue.
TEST(WorkerPool, StartsWorkersOnlyForJobsThatFindThemBusy) {
    ipc::WorkerPool pool(2);
    EXPECT_EQ(pool.size(), 0u) << "an unused pool holds no threads";
    std::promise<void> release;
    // A shared future can be waited on by many jobs, and one set_value frees them all. The third
    // job starts later, finds the value already there and does not block.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    auto blocking = [&] {
        return ipc::WorkerPool::Job([released, &done] {
            released.wait();
            ++done;
        });
    };
    ASSERT_TRUE(pool.submit(blocking()));
    EXPECT_EQ(pool.size(), 1u);
    ASSERT_TRUE(pool.submit(blocking()));  // the first worker is still busy
    EXPECT_EQ(pool.size(), 2u);
    ASSERT_TRUE(pool.submit(blocking()));
    EXPECT_EQ(pool.size(), 2u) << "never more workers than the pool was made with";
    release.set_value();
    // Awaited before shutdown(), which would otherwise refuse the third job if it were still in
    // the queue.
    EXPECT_TRUE(eventually([&] { return done == 3; }));
    pool.shutdown();
    EXPECT_EQ(done, 3);
}

// --- the folder report -------------------------------------------------------------------

TEST(PathInfo, UnresolvableApplicationDataGivesNull) {
    const desktop::FixedPaths paths(std::nullopt, std::nullopt, fs::path("tmpdir"));
    const auto info = ipc::get_path_info(paths);
    Value expected = Value::object();
    expected["appDataDir"] = nullptr;
    // Without application data the logs fall back to the working folder. The text is built from a
    // path, so the separator is the platform's own.
    expected["logDir"] = util::path_to_utf8(fs::path(".") / "logs");
    expected["tempDir"] = util::path_to_utf8(fs::path("tmpdir") / "dunmora");
    expected["os"] = "windows";
    EXPECT_EQ(ipc::path_info_to_value(info), expected);
#ifndef _WIN32
    EXPECT_EQ(info.log_dir, "./logs");
#endif
    std::string text;
    // The same report through the direct writer. Comparing Values above says nothing about key
    // order, so the text is checked here: appDataDir comes first and os last.
    json::write_text<ipc::PathInfo>(ipc::emit_path_info, info, text);
    EXPECT_TRUE(text.starts_with(R"({"appDataDir":null,"logDir":)")) << text;
    EXPECT_NE(text.find(R"(,"os":"windows"})"), std::string::npos) << text;
}

#ifndef _WIN32
TEST(PathInfo, InvalidUnicodeIsReplaced) {
    // On these systems a path is a row of bytes that need not be UTF-8. E9 announces a longer
    // sequence that does not follow and FF cannot occur at all, so each becomes U+FFFD, the bytes
    // EF BF BD, and the rest of the path stays as it was.
    const desktop::FixedPaths paths(fs::path("/data/caf\xE9"), std::nullopt, fs::path("/tmp/\xFF"));
    const auto info = ipc::get_path_info(paths);
    EXPECT_EQ(info.app_data_dir, "/data/caf\xEF\xBF\xBD/com.dunmora.app");
    EXPECT_EQ(info.log_dir, "/data/caf\xEF\xBF\xBD/com.dunmora.app/logs");
    EXPECT_EQ(info.temp_dir, "/tmp/\xEF\xBF\xBD/dunmora");
}
#endif

}  // namespace
}  // namespace dunmora::testing
