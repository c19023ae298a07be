// The session handler: tool listing and filter, the two tools, the server information and
// the JSON-RPC answers built on them.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/parse.hpp"
#include "mcp/protocol.hpp"
#include "mcp/tools.hpp"
#include "mcp_fixture.hpp"

namespace dunmora::testing {
namespace {

using json::Value;

// Checks McpServer and the protocol functions in process, with no transport in between. The tool
// tests build a server from an engine and an optional list of allowed tools, then compare what
// list_tools, find_tool and call_tool return. The protocol tests feed JSON text through parsed()
// into initialize_result, classify and handle_request, and compare compact text byte for byte, so
// member order and wording count. A tool call ends in one of two ways that the tests keep apart:
// an outcome with an error, which becomes a JSON-RPC error, or a result whose is_error flag may be
// set.
Value parsed(const char* text) { return json::parse(text).value(); }

// Goes through list_tools, so the names come back after the filter and in listing order, which
// lets a test compare both with one vector.
std::vector<std::string> names(const mcp::McpServer& server) {
    std::vector<std::string> out;
    for (const auto& t : server.list_tools()) out.push_back(t.at("name").get<std::string>());
    return out;
}

// The text is compared whole because clients see it as it is. Members come out in alphabetical
// order, and get_settings stands before ping.
TEST(McpTools, ListingShowsBothToolsExactly) {
    const mcp::McpServer server(stopped_engine(), std::nullopt);
    EXPECT_EQ(json::to_compact_text(server.list_tools()),
              R"([{"description":"返回当前应用设置快照（ui_theme 与 mcp 配置，token 不泄露）","inputSchema":{"properties":{},"type":"object"},"name":"get_settings"},)"
              R"({"description":"连通性测试：原样返回传入文本","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"text":{"description":"要回显的文本","type":"string"}},"required":["text"],"type":"object"},"name":"ping"}])");
    // Sizes are in UTF-8 bytes, not characters. The ping description has 14 characters of 3 bytes
    // each, so 42; the settings description has 19 such characters plus 20 ASCII ones, so 57 + 20
    // = 77.
    EXPECT_EQ(std::string(mcp::kPingDescription).size(), 42u);
    EXPECT_EQ(std::string(mcp::kGetSettingsDescription).size(), 77u);
    EXPECT_EQ(std::string(mcp::kInstructions).size(), 97u);
}

// No list at all offers both tools, while a list that is present but empty offers none. Names must
// match exactly: case is not folded and spaces are not trimmed. The list only selects, so its
// duplicates, unknown names and order leave no trace in the listing.
TEST(McpTools, AllowedToolsTable) {
    using List = std::optional<std::vector<std::string>>;
    const struct {
        const char* name;
        List allowed;
        std::vector<std::string> offered;
    } cases[] = {
        {"absent", std::nullopt, {"get_settings", "ping"}},
        {"ping alone", List{{"ping"}}, {"ping"}},
        {"empty", List{std::vector<std::string>{}}, {}},
        {"case differs", List{{"PING"}}, {}},
        {"leading space", List{{" ping"}}, {}},
        {"duplicates and unknown names", List{{"ping", "ping", "nope"}}, {"ping"}},
        {"both in reverse order", List{{"ping", "get_settings"}}, {"get_settings", "ping"}},
    };
    for (const auto& c : cases) {
        const mcp::McpServer server(stopped_engine(), c.allowed);
        EXPECT_EQ(names(server), c.offered) << c.name;
        // The three views of the filter must agree for one name: the listing, find_tool and
        // call_tool. "nope" stays unavailable even in the row whose list contains it.
        for (const char* tool : {"ping", "get_settings", "nope"}) {
            const bool on_offer = std::find(c.offered.begin(), c.offered.end(), tool) != c.offered.end();
            // One argument object serves both tools: ping needs the text member and get_settings
            // ignores it.
            const Value args = Value{{"text", "x"}};
            const auto outcome = server.call_tool(tool, &args);
            // find_tool reports a tool that is not offered as a JSON null, the same for a filtered
            // tool as for an unknown one.
            EXPECT_EQ(server.find_tool(tool).is_null(), !on_offer) << c.name << " " << tool;
            if (!on_offer) {
                // ASSERT is used because the next lines dereference the error; it leaves the whole
                // test on failure, so later rows do not run.
                ASSERT_TRUE(outcome.error) << c.name << " " << tool;
                EXPECT_EQ(outcome.error->code, -32602);
                EXPECT_EQ(outcome.error->message, "tool not found");
            } else {
                // Only the presence of a result is checked. The engine is stopped here, so
                // get_settings does answer with a result, but one flagged is_error.
                EXPECT_TRUE(outcome.result) << c.name << " " << tool;
            }
        }
    }
}

// Ping answers from its arguments alone, so a stopped engine is enough. An empty string is a valid
// text and comes back empty; a null text is a type error, not a missing field; members other than
// text are ignored.
TEST(McpTools, PingTable) {
    const mcp::McpServer server(stopped_engine(), std::nullopt);
    const struct {
        const char* name;
        std::optional<Value> args;
        std::optional<std::string> text;  // none: a -32602 error with `error`
        std::string error;
    } cases[] = {
        {"echo", Value{{"text", "hello"}}, "hello", ""},
        {"empty text", Value{{"text", ""}}, "", ""},
        {"non-ASCII", Value{{"text", "你好\n\"x\""}}, "你好\n\"x\"", ""},
        {"extra members", Value{{"text", "a"}, {"more", 1}}, "a", ""},
        {"no arguments", std::nullopt, std::nullopt, "failed to deserialize parameters: missing field `text`"},
        {"empty object", Value::object(), std::nullopt, "failed to deserialize parameters: missing field `text`"},
        {"text not a string", Value{{"text", 5}}, std::nullopt,
         "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
        {"text null", Value{{"text", nullptr}}, std::nullopt,
         "failed to deserialize parameters: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        // Absent arguments are passed as a null pointer, which is how call_tool tells them from an
        // empty object. Both end in the same missing field message.
        const auto outcome = server.call_tool("ping", c.args ? &*c.args : nullptr);
        if (c.text) {
            ASSERT_TRUE(outcome.result) << c.name;
            EXPECT_EQ(outcome.result->text, *c.text) << c.name;
            EXPECT_FALSE(outcome.result->is_error) << c.name;
        } else {
            ASSERT_TRUE(outcome.error) << c.name;
            EXPECT_EQ(outcome.error->code, -32602) << c.name;
            EXPECT_EQ(outcome.error->message, c.error) << c.name;
        }
    }
}

// A failed tool run still travels as a normal result: the message goes into content and isError
// turns true. JSON-RPC errors take another path and do not pass through this function.
TEST(McpTools, ToolResultOnTheWire) {
    EXPECT_EQ(json::to_compact_text(mcp::tool_result_value({"hi", false})),
              R"({"content":[{"text":"hi","type":"text"}],"isError":false})");
    EXPECT_EQ(json::to_compact_text(mcp::tool_result_value({"engine stopped", true})),
              R"({"content":[{"text":"engine stopped","type":"text"}],"isError":true})");
}

// Expected text of an unedited configuration: two-space indent, members in alphabetical order, no
// newline at the end. allowed_tools is null when no list is configured, and token_set stands in
// for the token.
constexpr const char* kDefaultSnapshot =
    "{\n"
    "  \"mcp\": {\n"
    "    \"allowed_tools\": null,\n"
    "    \"enabled\": false,\n"
    "    \"port\": 18788,\n"
    "    \"token_set\": false\n"
    "  },\n"
    "  \"ui_theme\": {\n"
    "    \"theme\": \"apple\"\n"
    "  }\n"
    "}";

TEST(McpTools, GetSettingsOfTheDefaultConfiguration) {
    // Needs a running engine, since the snapshot is asked from it. The configuration goes to the
    // engine, while the server's own tool filter is a separate argument.
    const mcp::McpServer server(running_engine(config::default_config()), std::nullopt);
    const auto plain = server.call_tool("get_settings", nullptr);
    ASSERT_TRUE(plain.result);
    EXPECT_FALSE(plain.result->is_error);
    EXPECT_EQ(plain.result->text, kDefaultSnapshot);
    // Arguments are ignored.
    const Value args = Value{{"text", "x"}, {"anything", true}};
    const auto with_args = server.call_tool("get_settings", &args);
    ASSERT_TRUE(with_args.result);
    EXPECT_EQ(with_args.result->text, kDefaultSnapshot);
}

// Calls settings_snapshot_text directly, so no engine is involved. A missing list prints as null,
// but an empty one prints as [] on one line, so a reader can tell "no filter" from "nothing
// allowed".
TEST(McpTools, SnapshotTable) {
    const struct {
        const char* name;
        std::function<void(config::AppConfig&)> edit;
        std::string expected;
    } cases[] = {
        {"one allowed tool", [](auto& c) { c.mcp.allowed_tools = std::vector<std::string>{"ping"}; },
         "{\n  \"mcp\": {\n    \"allowed_tools\": [\n      \"ping\"\n    ],\n    \"enabled\": false,\n    \"port\": 18788,\n"
         "    \"token_set\": false\n  },\n  \"ui_theme\": {\n    \"theme\": \"apple\"\n  }\n}"},
        {"empty list", [](auto& c) { c.mcp.allowed_tools = std::vector<std::string>{}; },
         "{\n  \"mcp\": {\n    \"allowed_tools\": [],\n    \"enabled\": false,\n    \"port\": 18788,\n"
         "    \"token_set\": false\n  },\n  \"ui_theme\": {\n    \"theme\": \"apple\"\n  }\n}"},
        {"token of spaces, enabled, other port, theme with quote",
         [](auto& c) {
             // A token made of spaces still counts as set, because the value is not trimmed before
             // the check.
             c.mcp.token = "   ";
             c.mcp.enabled = true;
             c.mcp.port = 9;
             // The quotes must be escaped in the output, while the non-ASCII characters stay as
             // plain UTF-8.
             c.ui_theme.theme = "my \"dark\" 主题";
             // The snapshot shows the list as configured: the duplicate and the leading space are
             // kept, although the tool filter would give them no effect.
             c.mcp.allowed_tools = std::vector<std::string>{"ping", "ping", " x"};
         },
         "{\n  \"mcp\": {\n    \"allowed_tools\": [\n      \"ping\",\n      \"ping\",\n      \" x\"\n    ],\n"
         "    \"enabled\": true,\n    \"port\": 9,\n    \"token_set\": true\n  },\n  \"ui_theme\": {\n"
         "    \"theme\": \"my \\\"dark\\\" 主题\"\n  }\n}"},
    };
    for (const auto& c : cases) {
        // Each row edits a fresh default, so a change made by one row cannot reach the next.
        auto config = config::default_config();
        c.edit(config);
        EXPECT_EQ(mcp::settings_snapshot_text(config), c.expected) << c.name;
    }
    auto secret = config::default_config();
    secret.mcp.token = "s3cr3t-token-value";
    // Searching for the first part of the token rather than the whole also catches a snapshot that
    // shows a shortened token.
    EXPECT_EQ(mcp::settings_snapshot_text(secret).find("s3cr3t"), std::string::npos);
}

// Engine trouble is reported as a result with is_error set, not as outcome.error, so the caller
// gets a readable message. The text differs between an engine that has stopped and one that does
// not reply in time.
TEST(McpTools, GetSettingsWithTheEngineStoppedOrStalled) {
    const mcp::McpServer stopped(stopped_engine(), std::nullopt);
    for (int i = 0; i < 2; ++i) {  // the next call asks again
        const auto outcome = stopped.call_tool("get_settings", nullptr);
        ASSERT_TRUE(outcome.result);
        EXPECT_TRUE(outcome.result->is_error);
        EXPECT_EQ(outcome.result->text, "engine stopped");
    }
    // Declared before the server that uses its app, so it is destroyed after that server.
    StalledEngine stalled(std::chrono::milliseconds(100));
    const mcp::McpServer waiting(*stalled.app, std::nullopt);
    const auto outcome = waiting.call_tool("get_settings", nullptr);
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.result->is_error);
    EXPECT_EQ(outcome.result->text, "engine reply timeout");
}

// A known version is returned as asked. An unknown one, a number or a missing member falls back to
// 2025-11-25 instead of failing the request.
TEST(McpProtocol, InitializeNegotiatesTheVersion) {
    const struct {
        Value params;
        std::string chosen;
    } cases[] = {
        {parsed(R"({"protocolVersion":"2025-11-25"})"), "2025-11-25"},
        {parsed(R"({"protocolVersion":"2025-06-18"})"), "2025-06-18"},
        {parsed(R"({"protocolVersion":"2025-03-26"})"), "2025-03-26"},
        {parsed(R"({"protocolVersion":"2024-11-05"})"), "2024-11-05"},
        {parsed(R"({"protocolVersion":"2099-01-01"})"), "2025-11-25"},
        {parsed(R"({"protocolVersion":5})"), "2025-11-25"},
        {parsed(R"({})"), "2025-11-25"},
    };
    for (const auto& c : cases) {
        // Filled by initialize_result as an output argument; it must name the same version as the
        // result text, so both are compared with the chosen one.
        std::string version;
        const auto result = mcp::initialize_result(c.params, version);
        EXPECT_EQ(version, c.chosen);
        EXPECT_EQ(json::to_compact_text(result),
                  R"({"capabilities":{"tools":{}},"instructions":"dunmora MCP 服务。示例工具：ping（连通性）、get_settings（只读设置快照）。","protocolVersion":")" +
                      c.chosen + R"(","serverInfo":{"name":"dunmora-mcp","version":"1.0.1"}})");
    }
}

// A method with an id is a request, and without an id a notification; an id with result or error
// is a response. The invalid rows each break one rule: jsonrpc must be "2.0", method a string,
// params not a bare number, and id neither an object nor a fraction such as 1.5.
TEST(McpProtocol, ClassifiesMessages) {
    using K = mcp::MessageKind;
    const struct {
        const char* text;
        K kind;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", K::Request},
        {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", K::Request},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", K::Notification},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", K::Response},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})", K::Response},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", K::Invalid},
        {R"({"id":1,"method":"ping"})", K::Invalid},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", K::Invalid},
        {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", K::Invalid},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", K::Invalid},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", K::Invalid},
        {R"({"jsonrpc":"2.0","id":1})", K::Invalid},
        {R"("text")", K::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::classify(parsed(c.text)), c.kind) << c.text;
}

TEST(McpProtocol, RequestsAndTheirErrors) {
    // With ping alone allowed, calling get_settings must give "tool not found" and tools/list must
    // show one entry.
    const mcp::McpServer server(stopped_engine(), std::vector<std::string>{"ping"});
    // The protocol method "ping" answers with an empty result and is unrelated to the tool of that
    // name, which is reached through tools/call. Answers repeat the id with its type, so "x" stays
    // a string. An unknown method gives -32601; bad tools/call parameters give -32602.
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ping","arguments":{"text":"hi"}}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"hi","type":"text"}],"isError":false}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_settings"}})",
         R"({"error":{"code":-32602,"message":"tool not found"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"ping"}})",
         R"({"error":{"code":-32602,"message":"failed to deserialize parameters: missing field `text`"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})",
         R"({"error":{"code":-32602,"message":"missing field `name`"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"ping","arguments":[1]}})",
         R"({"error":{"code":-32602,"message":"`arguments` must be an object"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})",
         R"({"id":7,"jsonrpc":"2.0","result":{"tools":[{"description":"连通性测试：原样返回传入文本","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"text":{"description":"要回显的文本","type":"string"}},"required":["text"],"type":"object"},"name":"ping"}]}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::to_compact_text(mcp::handle_request(server, parsed(c.request))), c.answer) << c.request;
}

}  // namespace
}  // namespace dunmora::testing
