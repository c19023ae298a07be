// The program's portable parts: the second-start frame, external actions as engine commands,
// links through the deep-link event, the start-up order and the UI loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/assembly_parts.hpp"
#include "app/context.hpp"
#include "app/external.hpp"
#include "app/instance_message.hpp"
#include "app/program_app.hpp"
#include "app/startup.hpp"
#include "app/url.hpp"
#include "core/engine/handle.hpp"
#include "core/engine/loop.hpp"
#include "desktop/ui_thread.hpp"
#include "infra/analytics/feedback_plugin.hpp"
#include "log/panic.hpp"
#include "support/hostile_json.hpp"
#include "support/log_capture.hpp"

namespace dunmora::app {
namespace {

namespace engine = core::engine;
using engine::EngineCommand;

// Holds both ends of an engine channel with no engine thread behind it. What goes out through the
// handle waits in rx until commands() takes it, so a test reads exactly what the code under test
// sent.
struct EngineProbe {
    engine::EngineSender tx;
    engine::EngineReceiver rx;
    engine::EngineHandle handle;

    static EngineProbe make() {
        // The handle is built from a copy of tx, so this must come before the moves in the return.
        // Moving tx first would leave the handle with a moved-from sender.
        auto [tx, rx] = util::make_channel<engine::EngineMessage>();
        engine::EngineHandle handle(tx, std::make_shared<engine::SharedSnapshot>());
        return EngineProbe{std::move(tx), std::move(rx), std::move(handle)};
    }
    // Drains the queue without blocking and keeps Command messages in arrival order; messages of
    // another kind are taken and dropped. A second call therefore returns just what was sent since
    // the first.
    std::vector<EngineCommand> commands() {
        std::vector<EngineCommand> out;
        while (auto m = rx.try_recv())
            if (auto* c = std::get_if<engine::message::Command>(&*m)) out.push_back(c->command);
        return out;
    }
};

// --- frame -----------------------------------------------------------------------------

TEST(InstanceMessage, RoundTripsArgumentsAndFolder) {
    // The sample puts the encoder's edge cases in one message: backslashes and spaces in a path,
    // quotes inside an argument, a two-byte UTF-8 letter and an empty last argument, which must
    // not disappear.
    const InstanceMessage m{{"C:\\Program Files\\dunmora\\dunmora.exe", "profile", "use", "My \"Work\" \xC3\xA9", ""},
                            "C:\\Users\\me"};
    auto frame = encode_instance_message(m);
    ASSERT_TRUE(frame) << frame.error();
    // The header holds the body length without the header itself, lowest byte first. A body of 300
    // bytes (0x012C) would start with 2C 01.
    const std::size_t body = frame->size() - kInstanceHeaderBytes;
    // The cast matters where char is signed: a length byte of 0x80 or more would otherwise be
    // negative and differ from the masked size.
    EXPECT_EQ(static_cast<unsigned char>((*frame)[0]), body & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*frame)[1]), (body >> 8) & 0xFF);
    EXPECT_EQ(frame->substr(kInstanceHeaderBytes, 8), "{\"args\":");
    auto back = decode_instance_frame(*frame);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
}

TEST(InstanceMessage, InvalidUtf8IsCarriedWithReplacements) {
    // The literal is split because a hex escape takes as many hex digits as follow: written as
    // one, \xFFb would be read as a single escape. The lone \xC3 is a lead byte without its
    // continuation, so the folder becomes one U+FFFD.
    auto frame = encode_instance_message({{"x.exe", std::string("a\xFF") + "b"}, "\xC3"});
    ASSERT_TRUE(frame) << frame.error();
    auto back = decode_instance_frame(*frame);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->args[1], "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(back->cwd, "\xEF\xBF\xBD");
}

TEST(InstanceMessage, SizeIsBoundedOnBothEnds) {
    // One argument already fills the limit, and the JSON around it pushes the body over. The
    // encoder must fail here instead of cutting the text.
    InstanceMessage big{{"x.exe", std::string(kInstanceMessageMaxBytes, 'a')}, "C:\\"};
    EXPECT_FALSE(encode_instance_message(big));

    // The explicit lengths are needed because these headers contain zero bytes, at which a plain C
    // string would end. Read lowest byte first, 00 00 01 00 is 1 * 65536, the largest accepted
    // length, and 01 00 01 00 is one more.
    const struct {
        std::string header;
        bool ok;
    } cases[] = {
        {std::string("\x00\x00\x00\x00", 4), false},  // empty body
        {std::string("\x01\x00\x00\x00", 4), true},
        {std::string("\x00\x00\x01\x00", 4), true},   // exactly 65536
        {std::string("\x01\x00\x01\x00", 4), false},  // 65537
        {std::string("\xFF\xFF\xFF\xFF", 4), false},
        {std::string("\x01\x00\x00", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(decode_instance_header(c.header)), c.ok);
}

TEST(InstanceMessage, MalformedBodiesAreRefused) {
    // Covers no text, the wrong top-level type, either key missing, either key with the wrong
    // type, a list item that is no string, a missing closing brace and plain text. Both keys are
    // required, even when their values are empty.
    const char* bodies[] = {
        "", "[]", "{}", "{\"args\":[]}", "{\"cwd\":\"C:\\\\\"}", "{\"args\":\"on\",\"cwd\":\"\"}",
        "{\"args\":[1],\"cwd\":\"\"}", "{\"args\":[],\"cwd\":5}", "{\"args\":[],\"cwd\":\"\"", "not json",
    };
    for (const char* b : bodies) EXPECT_FALSE(decode_instance_body(b)) << b;
    // An unknown key with an ordinary value is skipped, so a sender may add fields without being
    // refused by this reader.
    EXPECT_TRUE(decode_instance_body("{\"args\":[],\"cwd\":\"\",\"extra\":1}"));
    // A frame whose body is shorter or longer than announced.
    auto frame = encode_instance_message({{"x.exe", "on"}, "C:\\"});
    ASSERT_TRUE(frame);
    EXPECT_FALSE(decode_instance_frame(frame->substr(0, frame->size() - 1)));
    // The added space would be harmless to a JSON parser. It is refused because the body is then
    // one byte longer than the header says.
    EXPECT_FALSE(decode_instance_frame(*frame + " "));
}

// A body holding a value the reader cannot take, where a text, a list item or an unknown key
// goes: refused, never an exception.
TEST(InstanceMessage, HostileValuesAreRefused) {
    // Each value is placed in three spots: as a list item, as the folder and under a key the
    // reader does not know. The last shows that even an ignored value has to be readable.
    for (const auto& value : testing::hostile_values()) {
        for (const std::string& body : {R"({"args":["x.exe",)" + value.text + R"(],"cwd":""})",
                                        R"({"args":["x.exe"],"cwd":)" + value.text + "}",
                                        R"({"args":["x.exe"],"cwd":"","more":)" + value.text + "}"}) {
            // Starts as a failure, so the EXPECT_FALSE below would also hold if the call threw
            // before assigning. EXPECT_NO_THROW is the check that tells a refusal from an
            // exception.
            util::Expected<InstanceMessage> decoded = util::fail("not decoded");
            EXPECT_NO_THROW(decoded = decode_instance_body(body)) << value.name << ": " << body;
            EXPECT_FALSE(decoded) << value.name << ": " << body;
        }
    }
}

TEST(InstanceMessage, NamesCarrySessionAndUser) {
    const auto names = instance_names(3, "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(names.mutex, "Local\\dunmora-instance-3-S-1-5-21-1-2-3-1001");
    EXPECT_EQ(names.pipe, "\\\\.\\pipe\\dunmora-instance-3-S-1-5-21-1-2-3-1001");
    // Changing the session or the user alone must change both names. If one of the two parts were
    // left out of a name, two sessions or two users would share that mutex or pipe.
    EXPECT_NE(instance_names(4, "S-1-5-21-1-2-3-1001").pipe, names.pipe);
    EXPECT_NE(instance_names(3, "S-1-5-21-1-2-3-1002").pipe, names.pipe);
    EXPECT_NE(instance_names(4, "S-1-5-21-1-2-3-1001").mutex, names.mutex);
    EXPECT_NE(instance_names(3, "S-1-5-21-1-2-3-1002").mutex, names.mutex);
    // In this security descriptor the user is the owner, D:P is an access list that inherits
    // nothing, and its single entry allows generic all access to that same user.
    EXPECT_EQ(user_only_sddl("S-1-5-21-9"), "O:S-1-5-21-9D:P(A;;GA;;;S-1-5-21-9)");
}

// --- actions ---------------------------------------------------------------------------

TEST(ExternalActions, EachActionHasItsEngineCommand) {
    namespace x = app::external;
    // The mapping carries values over untouched: intensities 0 and 255 are not clamped here, and
    // the spaces around the profile name stay.
    const struct {
        app::ExternalAction action;
        EngineCommand command;
    } cases[] = {
        {x::On{}, engine::cmd::SetEnabled{true}},
        {x::Off{}, engine::cmd::SetEnabled{false}},
        {x::Toggle{}, engine::cmd::Toggle{}},
        {x::SetIntensity{255}, engine::cmd::SetIntensity{255}},
        {x::SetIntensity{0}, engine::cmd::SetIntensity{0}},
        {x::ActivateProfile{" Work "}, engine::cmd::ActivateProfileByName{" Work "}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_command(c.action), c.command);
}

TEST(ExternalActions, DispatchKeepsOrderAndSurvivesAClosedEngine) {
    auto probe = EngineProbe::make();
    // The word after profile use is read twice, first as the profile's name and then as a word of
    // its own. Five words thus give three actions: activate "on", switch on, dim to 30.
    EXPECT_EQ(dispatch_external_actions(probe.handle, app::parse_cli_actions({"profile", "use", "on", "dim", "30"})), 3u);
    EXPECT_EQ(probe.commands(), (std::vector<EngineCommand>{engine::cmd::ActivateProfileByName{"on"},
                                                            engine::cmd::SetEnabled{true},
                                                            engine::cmd::SetIntensity{30}}));
    // Moving the receiver into an inner block destroys it at the block's end, which closes the
    // channel while the handle lives on. The dispatch then counts no command as sent and must not
    // throw.
    auto closed = EngineProbe::make();
    { auto drop = std::move(closed.rx); }
    EXPECT_EQ(dispatch_external_actions(closed.handle, {app::external::On{}, app::external::Off{}}), 0u);
}

TEST(ExternalActions, SecondStartWordsReachTheEngineOnlyOnceItIsRegistered) {
    auto probe = EngineProbe::make();
    // The first argument is the program path and is skipped; the rest are parsed in order, with 40
    // taken as the value of dim.
    on_second_instance(probe.handle, {"C:\\dunmora.exe", "dim", "40", "on"}, "C:\\");
    EXPECT_EQ(probe.commands(),
              (std::vector<EngineCommand>{engine::cmd::SetIntensity{40}, engine::cmd::SetEnabled{true}}));
    // The program path is never a word, even when it looks like one.
    on_second_instance(probe.handle, {"on"}, "C:\\");
    EXPECT_TRUE(probe.commands().empty());
    // An empty optional is the handle's state before the engine is registered. The call has to
    // accept it and return without sending.
    on_second_instance(std::nullopt, {"C:\\dunmora.exe", "on"}, "C:\\");
    EXPECT_TRUE(probe.commands().empty());
}

// --- links -----------------------------------------------------------------------------

TEST(Url, SerializesTheWayBrowsersDo) {
    // Pairs an input with its normal form, or with nullptr when it must be refused. Outer spaces
    // and line breaks go, the scheme is lowered, dot segments are resolved (a/../b/./c gives b/c),
    // and spaces and non-ASCII bytes are percent-encoded. Lowering the host and dropping port 80
    // happen for http, not for the program's own scheme. Port 70000 is over the limit of 65535.
    const struct {
        const char* input;
        const char* serialized;  // nullptr: not a URL
    } cases[] = {
        {"dunmora://dim/30", "dunmora://dim/30"},
        {"DUNMORA://dim/30", "dunmora://dim/30"},
        {"  dunmora://on\t\n  ", "dunmora://on"},
        {"dunmora:///on/", "dunmora:///on/"},
        {"dunmora://", "dunmora://"},
        {"dunmora://profile/My Work", "dunmora://profile/My%20Work"},
        {"dunmora://profile/Caf\xC3\xA9", "dunmora://profile/Caf%C3%A9"},
        {"dunmora://profile/a/../b/./c", "dunmora://profile/b/c"},
        {"dunmora://dim?value=30 #top", "dunmora://dim?value=30%20#top"},
        {"dunmora://dim#top?value=30", "dunmora://dim#top?value=30"},
        {"dunmora://Dim/30", "dunmora://Dim/30"},  // an opaque host keeps its case
        {"dunmora://user:pw@dim:8080/x", "dunmora://user:pw@dim:8080/x"},
        {"dunmora:on", "dunmora:on"},
        {"HTTP://Example.COM:80/a", "http://example.com/a"},
        {"dunmora://bad host/on", nullptr},
        {"dunmora://dim:x/30", nullptr},
        {"dunmora://dim:70000/30", nullptr},
        {"dunmora://a<b/on", nullptr},
        {"dunmora://@/on", nullptr},
        {"no scheme here", nullptr},
        {"1dunmora://on", nullptr},
        {"", nullptr},
        {"http://", nullptr},
        {"dunmora://on\xFF", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = serialize_url(c.input);
        if (c.serialized) {
            // The assertion guards the dereference below it. On failure it ends the whole test, so
            // later rows are not tried.
            ASSERT_TRUE(got) << c.input;
            EXPECT_EQ(*got, c.serialized) << c.input;
        } else {
            EXPECT_FALSE(got) << c.input << " -> " << got.value_or("");
        }
    }
}

TEST(DeepLinkEvent, PayloadsGiveActionsAllOrNothing) {
    namespace x = app::external;
    // A payload must be a JSON array of strings. A link that is valid but means nothing here, such
    // as another scheme or a path with an extra part, is skipped alone, while one invalid URL or
    // non-string item empties the whole result. A # does not hide what follows it: #top?value=30
    // still gives 30, and value=30#top gives no action. %20 is decoded, but + stays a plus.
    const struct {
        const char* payload;
        std::vector<app::ExternalAction> actions;
    } cases[] = {
        {R"(["dunmora://dim/70"])", {x::SetIntensity{70}}},
        {R"(["dunmora://dim?value=30","dunmora://off"])", {x::SetIntensity{30}, x::Off{}}},
        {R"(["DUNMORA://on"])", {x::On{}}},
        {R"(["dunmora://profile/My Work"])", {x::ActivateProfile{"My Work"}}},
        {R"(["dunmora://profile/My%20Work"])", {x::ActivateProfile{"My Work"}}},
        {R"(["dunmora://profile/A+B"])", {x::ActivateProfile{"A+B"}}},
        {R"(["dunmora://dim?value=30#top"])", {}},
        {R"(["dunmora://dim#top?value=30"])", {x::SetIntensity{30}}},
        {R"(["dunmora://on/extra","dunmora://toggle"])", {x::Toggle{}}},
        {R"(["https://example.com/","dunmora://on"])", {x::On{}}},
        // One invalid URL spoils the whole event.
        {R"(["dunmora://on","dunmora://bad host/off"])", {}},
        {R"(["dunmora://on","not a url"])", {}},
        {R"(["dunmora://on",5])", {}},
        {R"("dunmora://on")", {}},
        {R"({"url":"dunmora://on"})", {}},
        {"not json", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(deep_link_event_actions(c.payload), c.actions) << c.payload;
}

TEST(DeepLinkEvent, LinksAmongWordsAreFoundByTheirScheme) {
    EXPECT_EQ(deep_link_words({"dunmora://dim/70", "on", "DunMora://off", "dunmora", "dunmora:", "xdunmora://on",
                               "http://dunmora/"}),
              (std::vector<std::string>{"dunmora://dim/70", "DunMora://off", "dunmora:"}));
    // The payload builder escapes quotes for JSON but does not check the link: this text has a
    // space in its host and still goes through. Refusing it is left to the code that reads the
    // payload.
    EXPECT_EQ(deep_link_event_payload({"dunmora://a \"b\""}), R"(["dunmora://a \"b\""])");
}

// --- start-up order --------------------------------------------------------------------

class RecordingSteps final : public SetupSteps {
public:
    // Keeps a reference to the probe, so the probe must be created first and outlive the steps.
    explicit RecordingSteps(EngineProbe& probe, std::vector<std::string> args) : probe_(probe), args_(std::move(args)) {}

    // Steps add their name here when called, some with a detail after it, and do so before they
    // fail or throw. The last entry therefore names the step that stopped the setup.
    std::vector<std::string> trace;
    // The three results start as default values, which count as success. A test sets just the one
    // it wants to fail.
    util::Status autostart_result;
    util::Status tray_result;
    util::Status mcp_result;
    std::optional<std::string> engine_error;
    bool autostart_requested = true;
    // Kept from listen_deep_links so that a test can deliver a payload after the setup has
    // returned, as a later link would arrive.
    std::function<void(std::string_view)> deep_link_listener;
    // The step (its trace name) that throws this instead of returning.
    std::string throws_at;
    // Must be set whenever throws_at names a step. An empty throws_at matches none, so then this
    // may stay empty.
    std::function<void()> throw_there;

    // The setup asks for this folder twice, before the panic hook and before the old logs are
    // cleaned, so a full trace holds two such entries.
    std::filesystem::path logs_dir() override {
        trace.push_back("logs_dir");
        return "C:\\logs";
    }
    void install_panic_hook(const std::filesystem::path& dir) override { trace.push_back("panic_hook " + dir.string()); }
    void clean_updater_temp() override { trace.push_back("clean_updater_temp"); }
    void clean_temp_dir() override { trace.push_back("clean_temp_dir"); }
    void clean_app_tmp() override { trace.push_back("clean_app_tmp"); }
    void spawn_temp_cleanup_thread() override { trace.push_back("temp_cleanup_thread"); }
    void clean_old_logs(const std::filesystem::path& dir) override { trace.push_back("clean_old_logs " + dir.string()); }
    void spawn_log_retention_thread() override { trace.push_back("log_retention_thread"); }
    void set_main_window_icon() override { trace.push_back("window_icon"); }
    config::AppConfig load_config() override {
        trace.push_back("load_config");
        maybe_throw("load_config");
        // Everything but autostart keeps its default, so that is the one setting a test can vary
        // through this class.
        config::AppConfig c;
        c.general.autostart = autostart_requested;
        return c;
    }
    util::Status set_autostart(bool enabled) override {
        trace.push_back(enabled ? "autostart on" : "autostart off");
        return autostart_result;
    }
    util::Expected<engine::EngineHandle> spawn_engine(const config::AppConfig&) override {
        trace.push_back("spawn_engine");
        if (engine_error) return util::fail(*engine_error);
        // Hands out a handle on the probe's channel, so whatever the setup sends to its engine can
        // be read back by sent() or by the test.
        return probe_.handle;
    }
    void install_main_window_close_handler() override { trace.push_back("close_handler"); }
    util::Status build_tray(const engine::EngineHandle&, const config::AppConfig&,
                            const engine::EngineSnapshot&) override {
        trace.push_back("build_tray");
        return tray_result;
    }
    void register_hotkeys(const engine::EngineHandle&, const config::AppConfig&) override {
        // Notes what had been sent up to this step. The same is done at the ticker, so a command
        // sent between the two shows up there and not here, which is how the traces prove the
        // order.
        trace.push_back("hotkeys" + sent());
    }
    void spawn_tray_refresher(const engine::EngineHandle&, const engine::EngineSnapshot&) override {
        trace.push_back("tray_refresher");
        maybe_throw("tray_refresher");
    }
    void register_engine_handle(const engine::EngineHandle&) override { trace.push_back("register_engine"); }
    void listen_deep_links(std::function<void(std::string_view)> listener) override {
        trace.push_back("deep_link_listener");
        deep_link_listener = std::move(listener);
    }
    // Leaves no trace entry, so the expected order says nothing about when the arguments are read.
    std::vector<std::string> program_arguments() override { return args_; }
    void spawn_automation_ticker(const engine::EngineHandle&) override { trace.push_back("ticker" + sent()); }
    util::Status reconcile_mcp_server() override {
        trace.push_back("reconcile_mcp");
        return mcp_result;
    }
    void register_mcp_state() override { trace.push_back("register_mcp_state"); }
    void track_app_started() override {
        trace.push_back("app_started");
        maybe_throw("app_started");
    }

private:
    // Compares with the plain trace name. It goes on normally if throw_there returns, so the
    // function has to throw for the step to fail.
    void maybe_throw(std::string_view step) {
        if (throws_at == step) throw_there();
    }
    // The commands the engine has received so far, e.g. " [SetIntensity 30]".
    std::string sent() {
        std::string out;
        for (const auto& c : probe_.commands()) {
            if (auto* s = std::get_if<engine::cmd::SetIntensity>(&c)) out += " [SetIntensity " + std::to_string(s->percent) + "]";
            else if (auto* e = std::get_if<engine::cmd::SetEnabled>(&c)) out += e->enabled ? " [On]" : " [Off]";
            else out += " [other]";
        }
        return out;
    }
    EngineProbe& probe_;
    std::vector<std::string> args_;
};

// The trace of a run with autostart on, no words and no failure. Hotkeys and ticker without a
// suffix mean that no command had been sent by then. Other tests copy this list and change one
// entry, so a new step has to be added in one place.
const std::vector<std::string> kFullOrder = {
    "logs_dir", "panic_hook C:\\logs", "clean_updater_temp", "clean_temp_dir", "clean_app_tmp",
    "temp_cleanup_thread", "logs_dir", "clean_old_logs C:\\logs", "log_retention_thread", "window_icon",
    "load_config", "autostart on", "spawn_engine", "close_handler", "build_tray", "hotkeys", "tray_refresher",
    "register_engine", "deep_link_listener", "ticker", "reconcile_mcp", "register_mcp_state", "app_started",
};

TEST(Setup, RunsEveryStepInOrder) {
    auto probe = EngineProbe::make();
    RecordingSteps steps(probe, {"C:\\dunmora.exe"});
    ASSERT_TRUE(run_setup(steps));
    EXPECT_EQ(steps.trace, kFullOrder);
}

TEST(Setup, CommandLineWordsGoAfterTheHotkeysAndBeforeTheTicker) {
    auto probe = EngineProbe::make();
    RecordingSteps steps(probe, {"C:\\dunmora.exe", "dim", "30"});
    ASSERT_TRUE(run_setup(steps));
    auto expected = kFullOrder;
    // Only the ticker entry changes. Words sent before the hotkeys would mark that entry instead,
    // and words sent after the ticker would mark none.
    for (auto& s : expected)
        if (s == "ticker") s = "ticker [SetIntensity 30]";
    EXPECT_EQ(steps.trace, expected);
}

TEST(Setup, ALinkThatStartsTheProgramIsPerformed) {
    auto probe = EngineProbe::make();
    RecordingSteps steps(probe, {"C:\\dunmora.exe", "dunmora://dim/70"});
    ASSERT_TRUE(run_setup(steps));
    // Sent before the ticker starts (the recorder lists what the engine had by then).
    EXPECT_NE(std::find(steps.trace.begin(), steps.trace.end(), "ticker [SetIntensity 70]"), steps.trace.end());
    // And the listener stays for later links.
    steps.deep_link_listener(R"(["dunmora://off"])");
    // The command from the starting link was already taken by the ticker's trace entry, so the
    // queue holds just the one sent through the listener.
    EXPECT_EQ(probe.commands(), (std::vector<EngineCommand>{engine::cmd::SetEnabled{false}}));
}

TEST(Setup, AutostartFollowsTheConfigurationAndItsFailureIsOnlyLogged) {
    // The capture must exist before the setup runs, or the warning would be written without being
    // recorded. Comparing the full list of lines also shows that nothing else was logged.
    testing::LogCapture logs;
    auto probe = EngineProbe::make();
    RecordingSteps steps(probe, {"C:\\dunmora.exe"});
    steps.autostart_requested = false;
    steps.autostart_result = util::fail("access denied");
    ASSERT_TRUE(run_setup(steps));
    auto expected = kFullOrder;
    for (auto& s : expected)
        if (s == "autostart on") s = "autostart off";
    EXPECT_EQ(steps.trace, expected);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN dunmora_lib: autostart apply failed: access denied"}));
}

TEST(Setup, AFailedMcpReconcileIsLoggedAndTheStateStillRegistered) {
    testing::LogCapture logs;
    auto probe = EngineProbe::make();
    RecordingSteps steps(probe, {"C:\\dunmora.exe"});
    steps.mcp_result = util::fail("blank token");
    ASSERT_TRUE(run_setup(steps));
    // The full trace shows that register_mcp_state and app_started still follow the failed step.
    EXPECT_EQ(steps.trace, kFullOrder);
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"ERROR dunmora_lib: failed to reconcile mcp server on startup: blank token"}));
}

TEST(Setup, ATrayThatCannotBeBuiltStopsTheSetup) {
    auto probe = EngineProbe::make();
    // The word "on" is there for the last check: had the setup sent it before failing, it would
    // still be in the queue, because the trace steps that drain the queue come after the tray.
    RecordingSteps steps(probe, {"C:\\dunmora.exe", "on"});
    steps.tray_result = util::fail("Shell_NotifyIconW failed");
    auto s = run_setup(steps);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Shell_NotifyIconW failed");
    EXPECT_EQ(steps.trace.back(), "build_tray");
    EXPECT_TRUE(probe.commands().empty());

    // A failing engine stops the setup earlier still: the close handler and the tray are not
    // reached.
    auto probe2 = EngineProbe::make();
    RecordingSteps steps2(probe2, {"C:\\dunmora.exe"});
    steps2.engine_error = "spawn engine thread";
    auto s2 = run_setup(steps2);
    ASSERT_FALSE(s2);
    EXPECT_EQ(steps2.trace.back(), "spawn_engine");
}

// The setup as the UI loop runs it: a failed step, or an exception out of any step or out of
// what follows the setup, ends in the fatal path with its text; nothing after it runs.
TEST(Setup, WhateverStopsTheSetupEndsInTheFatalPath) {
    // One way for the setup to end. The step that throws, a refused tray and a throwing follow-up
    // are separate switches; fatal and last_step say what must come of them.
    struct Case {
        const char* what;
        std::string throws_at;
        std::function<void()> throw_there;
        bool tray_fails = false;
        bool after_throws = false;
        std::string fatal;      // "" when the setup completes
        std::string last_step;  // of the trace
    };
    // The message is a fixed prefix plus the best text there is: the error of a failed status, the
    // text of a standard exception or a panic, or a fixed phrase when the thrown value, here the
    // int 42, carries none.
    const Case cases[] = {
        {"completes", "", nullptr, false, false, "", "app_started"},
        {"a tray that cannot be built", "", nullptr, true, false, "Failed to setup app: no tray", "build_tray"},
        {"a store value the JSON library refuses", "load_config",
         [] { throw std::out_of_range("number overflow parsing '1e400'"); }, false, false,
         "Failed to setup app: number overflow parsing '1e400'", "load_config"},
        {"a thread that cannot start", "tray_refresher", [] { log::panic("failed to spawn thread"); }, false, false,
         "Failed to setup app: failed to spawn thread", "tray_refresher"},
        {"something that is no exception class", "app_started", [] { throw 42; }, false, false,
         "Failed to setup app: Unknown panic message", "app_started"},
        {"the start-up decisions after it", "", nullptr, false, true, "Failed to setup app: no window",
         "app_started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto probe = EngineProbe::make();
        RecordingSteps steps(probe, {"C:\\dunmora.exe"});
        steps.throws_at = c.throws_at;
        steps.throw_there = c.throw_there;
        if (c.tray_fails) steps.tray_result = util::fail("no tray");
        int after = 0;
        std::vector<std::string> fatal;
        // The task has to catch everything itself. An exception that got out would fail this
        // assertion instead of reaching the fatal callback.
        ASSERT_NO_THROW(run_setup_task(
            steps,
            [&] {
                ++after;
                if (c.after_throws) throw std::runtime_error("no window");
            },
            [&](const std::string& message) { fatal.push_back(message); }));
        // Comparing lists checks the count as well as the text: one message for a failure, none
        // for a run that completes.
        EXPECT_EQ(fatal, c.fatal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fatal});
        // The follow-up runs once if the setup completed, even when the follow-up itself then
        // throws. With a failed tray, fatal is set and after_throws is false, so the expected
        // count is 0.
        EXPECT_EQ(after, c.fatal.empty() || c.after_throws ? 1 : 0);
        EXPECT_EQ(steps.trace.back(), c.last_step);
    }
}

TEST(SecondStart, WordsAndLinksBothArrive) {
    auto probe = EngineProbe::make();
    std::vector<std::string> payloads;
    const auto listener = [&](std::string_view p) { payloads.emplace_back(p); };
    // Words go straight to the engine as commands, but a link is handed to the listener as a JSON
    // payload. That is why 70 is missing from the commands below.
    handle_second_start({{"C:\\dunmora.exe", "dim", "30", "dunmora://dim/70"}, "C:\\"}, probe.handle, listener);
    EXPECT_EQ(probe.commands(), (std::vector<EngineCommand>{engine::cmd::SetIntensity{30}}));
    EXPECT_EQ(payloads, (std::vector<std::string>{R"(["dunmora://dim/70"])"}));
    // Without a listener the links go nowhere; the words still arrive.
    handle_second_start({{"C:\\dunmora.exe", "off", "dunmora://on"}, "C:\\"}, probe.handle, nullptr);
    EXPECT_EQ(probe.commands(), (std::vector<EngineCommand>{engine::cmd::SetEnabled{false}}));
}

TEST(PluginChain, SingleInstanceFirstAnalyticsLast) {
    // Compares the whole chain, so adding, removing or moving a plugin needs a matching change
    // here.
    std::vector<std::string_view> names;
    for (auto p : kPluginChain) names.push_back(plugin_name(p));
    EXPECT_EQ(names, (std::vector<std::string_view>{"single-instance", "deep-link", "log", "opener", "process", "store",
                                                   "global-shortcut", "autostart", "updater", "dialog", "notification",
                                                   "tamoanalytics"}));
}

TEST(Context, IdentityAndWindowMain) {
    const auto c = build_app_context();
    EXPECT_EQ(c.product_name, "dunmora");
    EXPECT_EQ(c.version, "1.0.1");
    EXPECT_EQ(c.identifier, "com.dunmora.app");
    // Pins only the length of the description, so a change that keeps 56 bytes passes unnoticed.
    EXPECT_EQ(c.description.size(), 56u);
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.windows[0].title, "dunmora");
    // The main window is described as hidden, so creating it from this context does not by itself
    // put it on screen.
    EXPECT_FALSE(c.windows[0].visible);
    EXPECT_EQ(c.deep_link_schemes, (std::vector<std::string>{"dunmora"}));
}

// --- UI loop ---------------------------------------------------------------------------

// Opening the feedback window while the window host is not running says so once.
TEST(FeedbackWindow, WithoutTheWindowHostTheRefusalNamesTheFailureOnce) {
    // Default parts have no running window host. Building the feedback object still succeeds; the
    // failure comes when the window is opened, with a single "failed to build" prefix before the
    // cause.
    Assembly::Parts parts;
    auto windows = make_feedback(parts);
    ASSERT_TRUE(windows);
    auto opened = infra::analytics::show_feedback_window(*windows, std::nullopt, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to build feedback window: the window host is not running");
}

TEST(UiThread, PostedTasksRunInOrderOnTheLoopThreadAndExitEndsIt) {
    auto ui = std::make_shared<desktop::UiThread>();
    std::vector<int> order;
    // Starts true and can only be cleared, so one task on a wrong thread is enough to fail the
    // test. The vector needs no lock because tasks run one after another and it is read after the
    // loop has ended.
    std::atomic<bool> on_ui{true};
    std::thread other([&] {
        EXPECT_FALSE(ui->is_ui_thread());
        // The index is captured by value: a task may run after the posting loop has moved on or
        // finished, when a reference would be wrong or dangling.
        for (int i = 0; i < 100; ++i) ui->post([&, i] {
                order.push_back(i);
                if (!ui->is_ui_thread()) on_ui = false;
            });
        // Posting the exit request, instead of calling it here, puts it behind the hundred tasks.
        // Called directly from this thread, it could end the loop before they had run.
        ui->post([&] { ui->request_exit(7); });
    });
    EXPECT_EQ(ui->run(), 7);
    other.join();
    EXPECT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(on_ui);
    // Once the loop has ended, a post is refused and reports false, so a caller can tell that its
    // task will not run.
    EXPECT_FALSE(ui->post([] {}));
}

TEST(UiThread, ATaskThatThrowsDoesNotEndTheLoop) {
    auto ui = std::make_shared<desktop::UiThread>();
    bool after = false;
    // The three tasks are posted before run() and must be kept until it starts. The last one ends
    // the loop, so if the throw stopped the queue, this test would not get past run() normally.
    ui->post([] { throw std::runtime_error("boom"); });
    ui->post([&] { after = true; });
    ui->post([&] { ui->request_exit(0); });
    EXPECT_EQ(ui->run(), 0);
    EXPECT_TRUE(after);
}

TEST(ProgramApp, AnExitRequestRecordsOnceAndEndsTheLoop) {
    auto ui = std::make_shared<desktop::UiThread>();
    int exits = 0;
    ProgramApp app(ui, [&] { ++exits; });
    // Two requests from another thread must lead to one call of the handler. The plain counter is
    // read only after the loop has ended and this thread is joined.
    std::thread engine_thread([&] {
        app.request_exit(0);
        app.request_exit(0);
    });
    EXPECT_EQ(ui->run(), 0);
    engine_thread.join();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(app.get_window("main"), nullptr);  // no windows attached
}

// A fault of what the exit request runs first (the analytics event) never keeps the program
// from ending.
TEST(ProgramApp, AnExitRequestWhoseHandlerThrowsStillEndsTheLoop) {
    auto ui = std::make_shared<desktop::UiThread>();
    int calls = 0;
    ProgramApp app(ui, [&] {
        ++calls;
        throw std::out_of_range("number overflow parsing '1e400'");
    });
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    // The signal's thread; should the loop go on, it ends it after a deadline itself.
    std::thread signal_thread([&] {
        // The handler's exception must not come out of this call either: leaving a thread function
        // with an exception would end the whole test program.
        app.request_exit(3);
        std::unique_lock lock(mutex);
        // Without this the test would hang if the loop went on. After ten seconds the code -1 ends
        // it, and the comparison with 3 then fails with a message. The predicate covers a
        // notification sent before the wait began.
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) ui->request_exit(-1);
    });
    const int code = ui->run();
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that the change cannot fall between the waiting thread's check of
        // the flag and its going to sleep, which would lose the wake-up.
        ended = true;
    }
    changed.notify_all();
    signal_thread.join();
    EXPECT_EQ(code, 3) << "the exit request did not end the loop";
    EXPECT_EQ(calls, 1);
}

// Events reach the sink while one is set, with its answer; before and after they are
// dropped, not kept for a later sink.
TEST(ProgramApp, EventsGoToTheSinkWhileOneIsSetAndAreDroppedOtherwise) {
    // The UI loop is not started here, so the sink has to be called within emit itself, and its
    // status can be returned to the caller.
    ProgramApp app(std::make_shared<desktop::UiThread>(), [] {});
    std::vector<std::string> seen;
    // A dropped event reports success: having no sink is no error for the sender.
    EXPECT_TRUE(app.emit("before", "1"));
    app.set_event_sink([&](std::string_view event, std::string payload) -> util::Status {
        seen.push_back(std::string(event) + " " + payload);
        if (event == "refused") return util::fail("no window");
        return {};
    });
    EXPECT_TRUE(app.emit("engine-state-changed", "{}"));
    const auto refused = app.emit("refused", "2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no window");
    app.set_event_sink(nullptr);
    EXPECT_TRUE(app.emit("after", "3"));
    EXPECT_EQ(seen, (std::vector<std::string>{"engine-state-changed {}", "refused 2"}));
}

}  // namespace
}  // namespace dunmora::app
