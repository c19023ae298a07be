// The permission gate of the plugin commands and of the program's own, and the opener's
// address scope.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/permissions.hpp"
#include "desktop/plugin_router.hpp"

namespace dunmora {
namespace {

using desktop::check_command;

// Builds the refusal text the gate tests expect. The key goes in exactly as asked, so an empty key
// leaves two spaces in a row after "Command".
std::string refused(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

// Pins the grant table from three sides: no key twice, the total and the split by plugin, and then
// each listed key through check_command itself. A new grant for window "main" has to change both
// the total and its plugin's number.
TEST(PermissionGate, WindowMainHasExactlyTheGrantedCommands) {
    // Holds views, not copies: the key texts behind command_grants() must outlive the loop,
    // because the last check of this test reads them again.
    std::set<std::string_view> main_keys;
    std::map<std::string, int> per_plugin;
    for (const auto& grant : desktop::command_grants()) {
        // Compares the pattern as plain text, without glob matching, so a grant written with a
        // wildcard is not counted here.
        if (grant.window_pattern != "main") continue;
        EXPECT_TRUE(main_keys.insert(grant.key).second) << "twice: " << grant.key;
        const auto parts = desktop::parse_plugin_command(grant.key);
        // Stops the test on a key that does not parse, since the next line dereferences the
        // result.
        ASSERT_TRUE(parts) << grant.key;
        ++per_plugin[std::string(parts->plugin)];
    }
    EXPECT_EQ(main_keys.size(), 139u);
    // The numbers add up to the 139 above. The split shows which plugin gained or lost a command,
    // which the total alone would hide if one plugin gained what another lost.
    const std::map<std::string, int> expected = {
        {"app", 8},    {"autostart", 3}, {"dialog", 2},   {"event", 4},      {"image", 5},  {"log", 1},
        {"menu", 22},  {"notification", 16}, {"tamoanalytics", 1}, {"opener", 2}, {"path", 8},
        {"process", 1}, {"resources", 1}, {"store", 14},  {"tray", 12},      {"updater", 4}, {"webview", 4},
        {"window", 31},
    };
    EXPECT_EQ(per_plugin, expected);
    for (const auto key : main_keys) EXPECT_TRUE(check_command(key, "main")) << key;
}

// The label must equal "main" exactly: another case, a trailing space or a longer name is refused.
// "*" is refused too, because a wildcard has a meaning in a grant's pattern and none in the
// window's label.
TEST(PermissionGate, TheProgramsOwnCommandsAreWindowMainsAlone) {
    EXPECT_TRUE(desktop::check_own_command("export_config_command", "main"));
    for (const char* window : {"feedback-window", "", "Main", "main ", "mainx", "*"}) {
        const auto refusal = desktop::check_own_command("export_config_command", window);
        ASSERT_FALSE(refusal) << window;
        EXPECT_EQ(refusal.error(), refused("export_config_command")) << window;
    }
}

// Names the keys one by one, because the counts in the table test would still hold if one command
// of a plugin were swapped for another.
TEST(PermissionGate, WhatTheSettingsPageUsesIsGranted) {
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:log|log", "plugin:tamoanalytics|track_event",
                            "plugin:window|set_theme", "plugin:window|set_title", "plugin:window|show", "plugin:window|theme",
                            "plugin:dialog|open", "plugin:dialog|save", "plugin:updater|check", "plugin:updater|download",
                            "plugin:updater|install", "plugin:updater|download_and_install", "plugin:process|restart",
                            "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:notification|notify",
                            "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
                            "plugin:app|version", "plugin:app|name", "plugin:app|identifier"}) {
        EXPECT_TRUE(check_command(key, "main")) << key;
    }
}

// The refusal reads the same for a real command without a grant, a malformed key and an empty one,
// and it quotes the key unchanged. The near misses show that case, spaces and separators all
// count.
TEST(PermissionGate, WhatNoWindowMayDoIsRefusedWithTheGatesText) {
    const char* keys[] = {
        "plugin:window|hide", "plugin:window|close", "plugin:window|destroy", "plugin:window|minimize",
        "plugin:window|maximize", "plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_focus",
        "plugin:window|set_always_on_top", "plugin:window|set_icon", "plugin:window|start_dragging",
        "plugin:global-shortcut|register", "plugin:global-shortcut|unregister_all", "plugin:deep-link|get_current",
        "plugin:deep-link|is_registered", "plugin:deep-link|register", "plugin:deep-link|unregister",
        "plugin:dialog|message", "plugin:process|exit", "plugin:opener|open_path",
        "plugin:tamoanalytics|open_feedback_window", "plugin:tamoanalytics|submit_feedback",
        "plugin:app|app_hide", "plugin:app|app_show", "plugin:app|default_window_icon", "plugin:app|set_app_theme",
        "plugin:app|remove_data_store", "plugin:app|fetch_data_store_identifiers", "plugin:app|set_dock_visibility",
        "plugin:webview|create_webview", "plugin:webview|print", "plugin:webview|set_webview_zoom",
        "plugin:webview|clear_all_browsing_data",
        // Near misses of granted keys.
        "plugin:Window|show", "plugin:window|show ", "plugin:window|Show", "plugin:window|", "plugin:|show",
        "plugin:windowshow", "window|show", "plugin:store|get|x", "",
    };
    for (const char* key : keys) {
        auto r = check_command(key, "main");
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error(), refused(key));
    }
}

// Grants belong to a window and are not ranked: "main" does not inherit what the feedback window
// may do. Closing a window and submitting feedback are granted to "feedback-window" and refused to
// "main".
TEST(PermissionGate, OnlyWindowMainIsGrantedTheTableAndTheFeedbackWindowOnlyItsTwoCommands) {
    for (const char* window : {"", "Main", "main ", "mainx", "feedback-window", "other"})
        EXPECT_FALSE(check_command("plugin:log|log", window)) << "'" << window << "'";
    EXPECT_TRUE(check_command("plugin:tamoanalytics|submit_feedback", "feedback-window"));
    EXPECT_TRUE(check_command("plugin:window|close", "feedback-window"));
    EXPECT_FALSE(check_command("plugin:tamoanalytics|open_feedback_window", "feedback-window"));
    EXPECT_FALSE(check_command("plugin:window|close", "main"));
    EXPECT_FALSE(check_command("plugin:tamoanalytics|submit_feedback", "main"));
    EXPECT_FALSE(check_command("plugin:window|close", ""));
}

// A pattern has to cover the whole text, and "*" stands for any run of characters, the empty one
// included. So "a*" matches "a", while "a*c" fails on "abcd" because the "d" is left over. Letter
// case counts.
TEST(PermissionGate, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},      {"main", "mai", false},       {"main", "mainx", false},
        {"*", "", true},             {"*", "anything", true},      {"a*", "a", true},
        {"a*c", "abc", true},        {"a*c", "abcd", false},       {"a*c*e", "axxcyyce", true},
        {"*b", "aaab", true},        {"*b", "aaba", false},        {"", "", true},
        {"", "x", false},            {"mailto:*", "MAILTO:x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(OpenerScope, MailTelAndBothWebSchemesOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"mailto:someone@example.com", true},
        {"tel:+4930123", true},
        {"http://example.com/", true},
        {"https://example.com/a?b#c", true},
        {"https://", true},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {"ms-settings:display", false},
        {" https://example.com", false},
        {"http:/example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = desktop::check_opener_url(c.url);
        EXPECT_EQ(static_cast<bool>(r), c.allowed) << c.url;
        if (!c.allowed) {
            EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
        }
    }
}

// A plugin that records what reached it.
class RecordingPlugin final : public desktop::Plugin {
public:
    explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    // Records the command before deciding, so a declined one shows up in `seen` as well. Returning
    // false without replying leaves the answer to the router; replying and then returning false
    // would risk a second answer.
    bool invoke(std::string_view command, ipc::Invocation& call) override {
        seen.emplace_back(command);
        if (command != "show" && command != "log") return false;
        call.reply(json::Value("done " + std::string(command)));
        return true;
    }
    // Command names in order of arrival, without the plugin part: "plugin:window|show" is kept as
    // "show".
    std::vector<std::string> seen;

private:
    std::string name_;
};

// `called` tells a missing reply from a failed one, since `value` starts out as a failure itself.
struct Answer {
    bool called = false;
    util::Expected<json::Value> value = util::fail("none");
};

// The reply callback keeps a reference to `answer`, so the Answer must outlive the invocation. A
// second reply fails the test.
ipc::Invocation call(std::string command, std::string window, Answer& answer) {
    ipc::Invocation c{std::move(command), ipc::Payload{json::Value::object()},
                      [&answer](util::Expected<json::Value> r) {
                          EXPECT_FALSE(answer.called) << "answered twice";
                          answer.called = true;
                          answer.value = std::move(r);
                      },
                      std::move(window), nullptr};
    return c;
}

// dispatch returns true for refused calls too: it means the router has dealt with the call and
// answered it, not that the command succeeded.
TEST(PluginRouter, TheGateDecidesBeforeThePluginRuns) {
    desktop::PluginRouter router;
    // Kept as a shared pointer so that the test can still read `seen` after handing the plugin to
    // the router.
    auto window = std::make_shared<RecordingPlugin>("window");
    router.add(window);

    Answer granted;
    auto c1 = call("plugin:window|show", "main", granted);
    EXPECT_TRUE(router.dispatch(c1));
    ASSERT_TRUE(granted.called && granted.value);
    EXPECT_EQ(*granted.value, json::Value("done show"));

    for (const char* window_label : {"", "feedback-window", "other"}) {
        Answer a;
        auto c = call("plugin:window|show", window_label, a);
        EXPECT_TRUE(router.dispatch(c));
        ASSERT_TRUE(a.called && !a.value);
        EXPECT_EQ(a.value.error(), "Command plugin:window|show not allowed by ACL");
    }
    Answer hide;
    auto c2 = call("plugin:window|hide", "main", hide);
    EXPECT_TRUE(router.dispatch(c2));
    ASSERT_TRUE(hide.called && !hide.value);
    EXPECT_EQ(hide.value.error(), "Command plugin:window|hide not allowed by ACL");
    // Refused calls never reached the plugin.
    EXPECT_EQ(window->seen, std::vector<std::string>{"show"});
}

// Two ways to the same answer: "title" reaches a plugin that declines it, and "menu" has no plugin
// registered at all. Both keys are granted to "main"; otherwise the gate's text would come
// instead.
TEST(PluginRouter, AGrantedCommandNoPluginCarriesOutIsNotSupportedNeverASuccess) {
    desktop::PluginRouter router;
    router.add(std::make_shared<RecordingPlugin>("window"));
    for (const char* key : {"plugin:window|title", "plugin:menu|new"}) {
        Answer a;
        auto c = call(key, "main", a);
        EXPECT_TRUE(router.dispatch(c));
        ASSERT_TRUE(a.called);
        ASSERT_FALSE(a.value) << key;
        EXPECT_EQ(a.value.error(), std::string("Command ") + key + " is not supported");
    }
}

// A key without the "plugin:" form is handed back untouched: dispatch returns false, nothing is
// answered and the reply callback is still in place, so the caller can pass the same invocation
// on.
TEST(PluginRouter, OwnCommandsAreNotItsBusiness) {
    desktop::PluginRouter router;
    Answer a;
    auto c = call("get_state", "", a);
    EXPECT_FALSE(router.dispatch(c));
    EXPECT_FALSE(a.called);
    EXPECT_TRUE(c.reply);
}

// The prefix must be exactly "plugin:", and the text on each side of the bar must not be empty.
TEST(PluginRouter, ParsesPluginCommandKeys) {
    auto p = desktop::parse_plugin_command("plugin:updater|download_and_install");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->plugin, "updater");
    EXPECT_EQ(p->command, "download_and_install");
    for (const char* bad : {"plugin:", "plugin:x", "plugin:|x", "plugin:x|", "plugins:x|y", "x|y"})
        EXPECT_FALSE(desktop::parse_plugin_command(bad)) << bad;
}

}  // namespace
}  // namespace dunmora

namespace dunmora {
namespace {

// Plugins of one name are asked in the order they were added, until one returns true. "show" stops
// at the first; "title" is declined by both, and only then does the router answer with an error.
TEST(PluginRouter, PluginsSharingANameEachTakeTheirOwnCommands) {
    desktop::PluginRouter router;
    auto first = std::make_shared<RecordingPlugin>("window");   // takes "show"
    auto second = std::make_shared<RecordingPlugin>("window");  // would take "show" too
    router.add(first);
    router.add(second);
    Answer a;
    auto c = call("plugin:window|show", "main", a);
    EXPECT_TRUE(router.dispatch(c));
    EXPECT_TRUE(a.called && a.value);
    EXPECT_EQ(first->seen, std::vector<std::string>{"show"});
    EXPECT_TRUE(second->seen.empty());
    Answer b;
    auto d = call("plugin:window|title", "main", b);
    EXPECT_TRUE(router.dispatch(d));
    EXPECT_EQ(first->seen, (std::vector<std::string>{"show", "title"}));
    EXPECT_EQ(second->seen, std::vector<std::string>{"title"});
    // Two plugins declined, yet there is a single answer: the callback made by call() would report
    // a second one.
    ASSERT_TRUE(b.called);
    EXPECT_FALSE(b.value);
}

}  // namespace
}  // namespace dunmora
