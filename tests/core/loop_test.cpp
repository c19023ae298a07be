// The engine loop, EngineHandle and spawn_engine.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "config/config_op.hpp"
#include "config/json.hpp"
#include "core/engine/handle.hpp"
#include "core/engine/spawn.hpp"
#include "engine_fakes.hpp"

namespace dunmora::testing {
namespace {

using namespace core::engine;
using namespace std::chrono_literals;

// Reads the shared display list at the moment of the wake and notes its size, which shows whether
// the list was replaced before or after the overlay command was queued.
class SnoopingHook final : public platform::OverlayWakeHook {
public:
    explicit SnoopingHook(std::shared_ptr<SharedDisplays> displays) : displays_(std::move(displays)) {}
    void wake() noexcept override { seen.push_back(displays_->read().size()); }
    std::vector<std::size_t> seen;

private:
    std::shared_ptr<SharedDisplays> displays_;
};

TEST_F(EngineTest, FocusAndGetConfigPublishTheSnapshotWithoutAnEvent) {
    start();
    // Written straight into the context, past any command, so the new value can reach the snapshot
    // only through the publishing step of the message that follows.
    ctx().intensity = 77;
    auto [reply, answer] = util::make_oneshot<config::AppConfig>();
    message(message::GetConfig{std::move(reply)});
    // No waiting is needed: message() has handled the request by the time it returns, so the
    // answer is already there.
    EXPECT_EQ(answer.recv_for(0ms).first, ctx().config);
    EXPECT_EQ(shared.snapshot->read().intensity, 77);

    ctx().intensity = 78;
    const platform::FocusEvent lost = platform::focus::Lost{};
    message(message::FocusEvent{lost});
    EXPECT_EQ(shared.snapshot->read().intensity, 78);
    // No window known yet: the no-focus strategy dims everything.
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetIntensity(78)", "Dim(none, animate=true)"}));
    // Both messages refreshed the snapshot, but neither announced it to the windows.
    EXPECT_TRUE(app->events().empty());
}

TEST_F(EngineTest, TheSnapshotsVersionMovesOnlyWhenTheSnapshotChanges) {
    start();
    const platform::FocusEvent lost = platform::focus::Lost{};
    message(message::FocusEvent{lost});
    // The first message may itself change the snapshot, so the version to compare with is taken
    // after it.
    const auto settled = shared.snapshot->version();
    // The poll's unchanged sample, over and over: nothing for a watcher to wake for.
    message(message::FocusEvent{lost});
    message(message::FocusEvent{lost});
    EXPECT_EQ(shared.snapshot->version(), settled);
    ctx().intensity = 31;
    message(message::FocusEvent{lost});
    // Exactly one step: the changed intensity is published once, while the two equal samples
    // before it left the version alone.
    EXPECT_EQ(shared.snapshot->version(), settled + 1);
    EXPECT_EQ(shared.snapshot->read().intensity, 31);
}

// The shared list must be replaced before the overlay host is woken, or the host could configure
// itself from the old displays. The hook would then have noted 1 instead of 2.
TEST_F(EngineTest, DisplaysChangedUpdatesTheSharedListFirstAndAnnounces) {
    start({}, {display("A", 0, 0, 100, 100)});
    auto hook = std::make_shared<SnoopingHook>(shared.displays);
    overlay.attach_wake_hook(hook);
    message(message::DisplaysChanged{{display("A", 0, 0, 100, 100), display("B", 100, 0, 100, 100)}});
    EXPECT_EQ(hook->seen, (std::vector<std::size_t>{2}));  // at ConfigureDisplays the shared list is new
    EXPECT_EQ(sent(), (std::vector<std::string>{"ConfigureDisplays([])"}));  // start({}) has no profile
    EXPECT_EQ(app->names(), (std::vector<std::string>{"engine-state-changed"}));
    EXPECT_EQ(shared.snapshot->read().displays.size(), 2u);
    // The event carries the same state that readers of the shared snapshot get.
    EXPECT_EQ(app->events()[0].payload, snapshot_to_json(shared.snapshot->read()));
}

// Each command is checked for three effects: its analytics lines, whether the configuration was
// written to the store, and the single state event. The rows run on one engine, so the state left
// by one row carries over to the next.
TEST_F(EngineTest, CommandsAnnounceAndPersistWhenTheySaySo) {
    auto config = config::default_config();
    // Without triggers the AutomationTick row finds nothing due, which is what makes "not
    // persisted" the right expectation there.
    config.triggers.clear();
    start(config);
    struct Case {
        EngineCommand command;
        bool persisted;
        std::vector<std::string> analytics;
    };
    // Whether a command persists depends on its kind and not on its success: activating "missing"
    // still writes the store. Intensity, reveal and on/off changes live in the engine state and
    // are not saved.
    const std::vector<Case> cases = {
        {cmd::Toggle{}, false, {"dim_toggle"}},
        {cmd::SetEnabled{true}, false, {R"(dim_set_enabled {"enabled":true})"}},
        {cmd::SetIntensity{50}, false, {R"(dim_intensity {"intensity":50})"}},
        {cmd::AdjustIntensity{5}, false, {R"(dim_intensity_delta {"delta":5})"}},
        {cmd::ActivateProfile{"standard"}, true, {R"(profile_activated {"profile":"standard"})"}},
        {cmd::ActivateProfile{"missing"}, true, {R"(profile_activated {"profile":"missing"})"}},
        {cmd::ActivateProfileByName{"standard"}, true, {R"(profile_activated {"profile":"standard"})"}},
        {cmd::ToggleDisplay{"D1"}, true, {}},
        {cmd::Reveal{true}, false, {R"(dim_reveal {"pressed":true})"}},
        {cmd::Reveal{false}, false, {R"(dim_reveal {"pressed":false})"}},
        {cmd::SystemAppearanceChanged{true}, true, {}},
        {cmd::AutomationTick{}, false, {}},  // nothing due: the configuration did not change
        {cmd::SkipForceBreak{}, true, {}},
        {cmd::ShowMainWindow{}, false, {}},
        {cmd::Quit{}, false, {}},
    };
    for (const auto& c : cases) {
        // The store file is removed before each command, so a file found afterwards was written by
        // this command.
        std::filesystem::remove(dir.path() / "store.json");
        app->clear();
        analytics->clear();
        message(message::Command{c.command});
        EXPECT_EQ(analytics->lines(), c.analytics) << c.command.index();
        EXPECT_EQ(stored_config().has_value(), c.persisted) << c.command.index();
        if (c.persisted) {
            EXPECT_EQ(*stored_config(), config::config_to_value(ctx().config)) << c.command.index();
        }
        // The state event comes once for each command, even for those that persist nothing.
        // Commands do not emit "config-changed".
        EXPECT_EQ(app->names(), (std::vector<std::string>{"engine-state-changed"})) << c.command.index();
    }
}

// An operation has a fixed order: "config-changed", then the answer, then "engine-state-changed".
// The probe records at each event whether the answer has already arrived, which makes the order
// visible.
TEST_F(EngineTest, SetUiThemeAnnouncesConfigBeforeTheAnswerAndStateAfter) {
    start();
    auto [reply, answer] = util::make_oneshot<ApplyOpResult>();
    app->probe = [&answer = answer] { return answer.has_value(); };
    message(message::ApplyOp{std::move(reply), config::op::SetUiTheme{"dark"}});

    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "config-changed");
    EXPECT_FALSE(events[0].probe);  // emitted before the answer was sent
    EXPECT_EQ(events[1].name, "engine-state-changed");
    EXPECT_TRUE(events[1].probe);  // after it

    // Built from the defaults with a single field changed, so the comparisons below also prove
    // that the operation altered nothing else.
    auto expected = config::default_config();
    expected.ui_theme.theme = "dark";
    EXPECT_EQ(events[0].payload, config::config_reply_body(expected));
    EXPECT_NE(events[0].payload.find(R"("ui_theme":{"theme":"dark"})"), std::string::npos);
    EXPECT_EQ(events[1].payload, snapshot_to_json(build_snapshot(ctx())));

    auto [value, why] = answer.recv_for(0ms);
    // Two layers are checked: that an answer came at all, and that it holds an outcome and not an
    // error.
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(config::write_config_op_outcome(**value),
              R"({"config":)" + config::config_reply_body(expected) +
                  R"(,"profile":null,"rule":null,"hotkeys_changed":false,"general_changed":false})");
    // The theme is saved as well, so the store and the engine agree after the operation.
    EXPECT_EQ(*stored_config(), config::config_to_value(expected));
    EXPECT_TRUE(sent().empty());  // set_ui_theme runs no common tail
}

TEST_F(EngineTest, RejectedOperationAnswersItsTextWritesNothingAndStillAnnouncesState) {
    start();
    // A marker value that no operation would write. If the rejected operation still published its
    // settings, the marker would be gone.
    shared.reveal_modifier->write("untouched");
    auto [reply, answer] = util::make_oneshot<ApplyOpResult>();
    message(message::ApplyOp{std::move(reply), config::op::DeleteProfile{ctx().config.active_profile_id}});
    auto [value, why] = answer.recv_for(0ms);
    ASSERT_TRUE(value);
    // The request was answered, but with an error: the outer value is present and the inner result
    // is a failure.
    ASSERT_FALSE(*value);
    EXPECT_EQ(value->error(), "cannot delete the active profile; activate another profile first");
    EXPECT_FALSE(stored_config());
    // Only the state event appears. "config-changed" is kept for operations that were applied.
    EXPECT_EQ(app->names(), (std::vector<std::string>{"engine-state-changed"}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ctx().config, config::default_config());
    EXPECT_EQ(shared.reveal_modifier->read(), "untouched");
}

TEST_F(EngineTest, SetMcpKeepsTheStoredTokenWhenItComesBackEmpty) {
    start();
    // Sends one SetMcp with its own reply channel and hands back the result. It relies on the
    // answer being there when message() returns.
    auto apply = [this](config::McpConfig mcp) {
        auto [reply, answer] = util::make_oneshot<ApplyOpResult>();
        message(message::ApplyOp{std::move(reply), config::op::SetMcp{std::move(mcp)}});
        return std::move(*answer.recv_for(0ms).first);
    };
    auto first = apply({true, 18790, "tok-SECRET-1", std::vector<std::string>{"get_state"}});
    ASSERT_TRUE(first);
    // Only the token is carried over. The other fields take the new values: the server is switched
    // off, the port becomes 18791 and the tool list goes from one entry to none.
    auto second = apply({false, 18791, "", std::nullopt});
    ASSERT_TRUE(second);
    EXPECT_EQ(ctx().config.mcp, (config::McpConfig{false, 18791, "tok-SECRET-1", std::nullopt}));
    // Read back from the store, so the kept token is in the saved configuration and not just in
    // memory.
    EXPECT_EQ(config::read_app_config(*stored_config())->mcp.token, "tok-SECRET-1");
    EXPECT_TRUE(sent().empty());  // no overlay command for set_mcp
}

TEST_F(EngineTest, TheMcpTokenNeverReachesTheWebWindows) {
    // The secret is a text that occurs nowhere else, so searching the outgoing texts for it is
    // enough to detect a leak.
    start();
    const std::string secret = "tok-SECRET-42";
    auto [reply, answer] = util::make_oneshot<ApplyOpResult>();
    message(message::ApplyOp{std::move(reply), config::op::SetMcp{{true, 18788, secret, std::nullopt}}});
    auto outcome = std::move(*answer.recv_for(0ms).first);
    ASSERT_TRUE(outcome);

    std::vector<std::string> web_texts = {config::write_config_op_outcome(*outcome),
                                          config::config_reply_body(ctx().config)};
    for (const auto& e : app->events()) web_texts.push_back(e.payload);
    // Fixing the number of texts ensures that the search below really covers both events and does
    // not pass because one was missing.
    ASSERT_EQ(web_texts.size(), 4u);  // outcome, get_config body, config-changed, engine-state-changed
    for (const auto& text : web_texts) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    // The field itself stays in the JSON next to the real port and flag; only its value is
    // withheld.
    EXPECT_NE(web_texts[0].find(R"("mcp":{"enabled":true,"port":18788,"token":"","allowedTools":null})"),
              std::string::npos);
    // The back end keeps it: the engine, the store and GetConfig.
    EXPECT_EQ(ctx().config.mcp.token, secret);
    EXPECT_EQ(config::read_app_config(*stored_config())->mcp.token, secret);
    auto [config_reply, config_answer] = util::make_oneshot<config::AppConfig>();
    message(message::GetConfig{std::move(config_reply)});
    EXPECT_EQ(config_answer.recv_for(0ms).first->mcp.token, secret);
}

// The receiver is destroyed before the first request, so the channel is closed although a sender
// remains. Requests must notice this and not wait for a reply.
TEST(EngineHandle, StoppedEngineAnswersAtOnce) {
    auto [tx, rx] = util::make_channel<EngineMessage>();
    EngineHandle handle(tx, std::make_shared<SharedSnapshot>());
    { auto gone = std::move(rx); }
    const auto start = std::chrono::steady_clock::now();
    auto config = handle.request_config();
    auto outcome = handle.request_apply_op(config::op::SetUiTheme{"x"});
    // Both requests together stay below the two seconds that a single one would wait on a stalled
    // engine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "engine stopped");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "engine stopped");
    EXPECT_FALSE(handle.send_command(cmd::Toggle{}));
}

// The receiver stays alive but is never read, so sending succeeds and only the time limit can end
// the request. The bounds leave some room below two seconds for timer precision and more above for
// a busy machine.
TEST(EngineHandle, StalledEngineTimesOutAfterTwoSeconds) {
    auto [tx, rx] = util::make_channel<EngineMessage>();
    EngineHandle handle(tx, std::make_shared<SharedSnapshot>());
    const auto start = std::chrono::steady_clock::now();
    auto config = handle.request_config();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "engine reply timeout");
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 4s);
    EXPECT_EQ(rx.queued(), 1u);  // the request stays queued
}

// The text is the same as for a real timeout, so the elapsed time has to tell them apart: the
// request returns as soon as the reply channel closes.
TEST(EngineHandle, ReplyChannelClosedWithoutAnswerIsATimeoutText) {
    auto [tx, rx] = util::make_channel<EngineMessage>();
    EngineHandle handle(tx, std::make_shared<SharedSnapshot>());
    // The message dies with the lambda's local variable and takes the reply sender with it, which
    // closes the channel the request is waiting on.
    std::thread engine([rx = std::move(rx)]() mutable {
        auto m = rx.recv();  // taken and dropped without an answer
    });
    const auto start = std::chrono::steady_clock::now();
    auto config = handle.request_config();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "engine reply timeout");
    engine.join();
}

// A timeout tells the caller only that no answer came in time. The message stays in the queue and
// takes full effect later, so a caller must not take this error as proof that nothing changed.
TEST_F(EngineTest, TimedOutApplyOpIsStillAppliedPersistedAndAnnounced) {
    start();
    auto [tx, rx] = util::make_channel<EngineMessage>();
    // A limit of 100 ms keeps the test short; nobody reads the channel until the request has given
    // up.
    EngineHandle handle(tx, shared.snapshot, 100ms);
    auto outcome = handle.request_apply_op(config::op::SetUiTheme{"late"});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "engine reply timeout");
    auto late = rx.try_recv();
    ASSERT_TRUE(late);
    message(std::move(*late));  // its answer is discarded
    EXPECT_EQ(ctx().config.ui_theme.theme, "late");
    EXPECT_EQ(config::read_app_config(*stored_config())->ui_theme.theme, "late");
    EXPECT_EQ(app->names(), (std::vector<std::string>{"config-changed", "engine-state-changed"}));
}

// Notes the theme of each outcome it is given, so the list shows both how often and with which
// configuration the side effects ran.
class RecordingEffects final : public desktop::ConfigSideEffects {
public:
    void apply_config_side_effects(const config::ConfigOpOutcome& outcome) override {
        themes.push_back(outcome.config.ui_theme.theme);
    }
    std::vector<std::string> themes;
};

// The MCP server checks the token the engine published, without asking it: the new token is
// there before the reply to its edit, and nothing is left once the loop has ended.
TEST_F(EngineTest, TheMcpTokenIsPublishedBeforeTheReplyAndBlankedWhenTheLoopEnds) {
    auto config = config::default_config();
    config.mcp.token = "first";
    start(config);
    auto [tx, rx] = util::make_channel<EngineMessage>();
    // The core moves into the thread, so from here on the test must not use ctx(); it looks at the
    // engine through the handle and the shared cells.
    std::thread engine([core = std::move(*core), rx = std::move(rx)]() mutable {
        engine_loop(std::move(core), std::move(rx));
    });
    {
        EngineHandle handle(tx, shared.snapshot, shared.mcp_token);
        // The answered request shows that the loop is running before the published token is read.
        ASSERT_TRUE(handle.request_config());
        EXPECT_EQ(handle.mcp_token(), "first");
        config::McpConfig mcp;
        mcp.token = "second";
        auto outcome = handle.request_apply_op(config::op::SetMcp{mcp});
        ASSERT_TRUE(outcome) << outcome.error();
        // Read directly after the reply with no further request in between, which holds only if
        // the token is published before the answer is sent.
        EXPECT_EQ(handle.mcp_token(), "second");
        EXPECT_EQ(outcome->config.mcp.token, "");  // the outcome goes to the web windows
        // An empty token in the edit keeps the stored one.
        mcp.token.clear();
        ASSERT_TRUE(handle.request_apply_op(config::op::SetMcp{mcp}));
        EXPECT_EQ(handle.mcp_token(), "second");
        // The handle goes at the end of this block, but the test's own sender would keep the
        // channel open and the join below would never return.
        tx = EngineSender();
    }
    engine.join();
    // The cell is shared and outlives the loop, so the loop has to clear it itself on the way out.
    EXPECT_EQ(shared.mcp_token->read(), "");
    // A handle without the published cell admits nobody.
    EXPECT_EQ(EngineHandle(EngineSender(), shared.snapshot).mcp_token(), "");
}

// None of the starters is set, and spawning works all the same. The token is read without sending
// a request first, so it must have been published by the time spawn_engine returns.
TEST(SpawnEngine, PublishesTheStartTokenBeforeAnyMessage) {
    auto config = config::default_config();
    config.mcp.token = "at-start";
    auto handle = spawn_engine(EngineEnv{}, config, PlatformStarters{});
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->mcp_token(), "at-start");
}

TEST_F(EngineTest, LoopRunsUntilEverySenderIsGone) {
    start();
    auto [tx, rx] = util::make_channel<EngineMessage>();
    std::thread engine([core = std::move(*core), rx = std::move(rx)]() mutable {
        engine_loop(std::move(core), std::move(rx));
    });
    {
        EngineHandle handle(tx, shared.snapshot);
        RecordingEffects effects;
        EXPECT_TRUE(handle.send_command(cmd::SetIntensity{70}));
        ASSERT_TRUE(apply_config_op(handle, &effects, config::op::SetUiTheme{"one"}));
        // Deleting this profile is refused, and the failure must not reach the side effects: the
        // list below still has one entry.
        EXPECT_FALSE(apply_config_op(handle, &effects, config::op::DeleteProfile{"standard"}));
        EXPECT_EQ(effects.themes, (std::vector<std::string>{"one"}));  // only after a success
        auto config = handle.request_config();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->ui_theme.theme, "one");
        // SetIntensity has no reply of its own. It was queued before the requests that have since
        // been answered, and messages are handled in order, so the value must be in the snapshot.
        EXPECT_EQ(handle.engine_state().intensity, 70);
        tx = EngineSender();
    }
    engine.join();  // returns: every sender is gone
}

// What the fake starters were given and the order of their calls. The stored senders keep the
// engine's channel open, as real platform threads would.
struct StarterLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<EngineSender> senders;  // kept as the platform threads keep theirs
    std::shared_ptr<SharedDisplays> focus_displays;
    std::shared_ptr<SharedRevealModifier> reveal_modifier;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
};

// The starters hold a reference to the log, so it must outlive them. The overlay is the fixture's
// own queue handle, which lets sent() show what the engine queued during the start.
PlatformStarters fake_starters(StarterLog& log, platform::OverlayHandle overlay, bool reveal_fails = false) {
    PlatformStarters s;
    s.enumerate_displays = [&log] {
        log.add("enumerate_displays");
        return std::vector<platform::DisplayInfo>{display("D1", 0, 0, 1920, 1080, true),
                                                  display("D2", 1920, 0, 1280, 1024, false, 1.5)};
    };
    s.spawn_overlay_host = [&log, overlay](EngineSender sender) {
        log.add("spawn_overlay_host");
        log.senders.push_back(std::move(sender));
        return overlay;
    };
    s.start_focus_tracking = [&log](EngineSender sender, std::shared_ptr<SharedDisplays> displays) {
        log.add("start_focus_tracking");
        log.senders.push_back(std::move(sender));
        log.focus_displays = std::move(displays);
    };
    // The return type is spelled out because the two return statements have different types, and
    // it could not be deduced from them.
    s.start_reveal_hook = [&log, reveal_fails](EngineSender sender,
                                               std::shared_ptr<SharedRevealModifier> modifier) -> util::Status {
        log.add("start_reveal_hook");
        log.senders.push_back(std::move(sender));
        log.reveal_modifier = std::move(modifier);
        if (reveal_fails) return util::fail("SetWindowsHookExW failed");
        return {};
    };
    return s;
}

TEST_F(EngineTest, SpawnStartsEverythingInOrderAndAnswersAtOnce) {
    StarterLog log;
    auto config = config::default_config();
    // An unknown modifier: the hook receives the normalised "Ctrl+Alt", while the configuration
    // that the engine returns still says "bogus".
    config.general.reveal_modifier = "bogus";
    auto handle = spawn_engine(env, config, fake_starters(log, overlay), clock);
    ASSERT_TRUE(handle);
    // The displays are enumerated first, since the later steps need them: the overlay is
    // configured with both, and focus tracking receives the shared list.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"enumerate_displays", "spawn_overlay_host", "start_focus_tracking",
                                                   "start_reveal_hook"}));
    // The first snapshot is there before the engine thread handled anything.
    const auto first = handle->engine_state();
    EXPECT_TRUE(first.enabled);
    EXPECT_EQ(first.intensity, 40);
    ASSERT_EQ(first.displays.size(), 2u);
    EXPECT_EQ(first.displays[1].scale_factor, 1.5);
    // The fresh overlay host first gets the fade time and the intensity, then the displays, before
    // any message has been sent.
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetFadeDuration(180)", "SetIntensity(40)",
                                                "ConfigureDisplays([D1 rgb(0,0,0) override=none, D2 rgb(0,0,0) override=none])"}));
    EXPECT_EQ(log.focus_displays->read().size(), 2u);
    EXPECT_EQ(log.reveal_modifier->read(), "Ctrl+Alt");  // normalised
    auto answered = handle->request_config();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, config);
    // A sender kept by a platform thread reaches the same engine.
    ASSERT_TRUE(log.senders[1].send(message::Command{cmd::SetIntensity{65}}));
    ASSERT_TRUE(handle->request_config());  // handled in order, so the intensity is in
    EXPECT_EQ(handle->engine_state().intensity, 65);
    log.senders.clear();
}

// The hook is started last, so the other three starters have already run when it fails. Spawning
// must then give an error and no handle.
TEST_F(EngineTest, SpawnFailsWhenTheRevealHookCannotStart) {
    StarterLog log;
    auto handle = spawn_engine(env, config::default_config(), fake_starters(log, overlay, true), clock);
    ASSERT_FALSE(handle);
    // The caller gets the name of the step that failed, not the text that the starter returned.
    EXPECT_EQ(handle.error(), "spawn reveal hook thread");
    log.senders.clear();
}

}  // namespace
}  // namespace dunmora::testing
