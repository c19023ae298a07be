// The handler of one MCP session: the tools it offers, its server information, and the
// settings snapshot of "get_settings".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "json/value.hpp"
#include "mcp/app.hpp"

namespace dunmora::mcp {

inline constexpr const char* kServerName = "dunmora-mcp";
inline constexpr const char* kServerVersion = "1.0.1";
inline constexpr const char* kInstructions =
    "dunmora MCP 服务。示例工具：ping（连通性）、get_settings（只读设置快照）。";
inline constexpr const char* kPingDescription = "连通性测试：原样返回传入文本";
inline constexpr const char* kGetSettingsDescription =
    "返回当前应用设置快照（ui_theme 与 mcp 配置，token 不泄露）";

// A tool's answer: one text item, failed or not.
struct ToolResult {
    std::string text;
    bool is_error = false;
};

// A JSON-RPC error raised by a tool call.
struct CallError {
    int code = 0;
    std::string message;
};

// The outcome of a tool call: a result, or a protocol error.
struct CallOutcome {
    std::optional<ToolResult> result;
    std::optional<CallError> error;
};

// "initialize"'s answer without "protocolVersion": capabilities, serverInfo, instructions.
json::Value server_info();

// The JSON text "get_settings" returns: ui_theme and the MCP settings without the token.
std::string settings_snapshot_text(const config::AppConfig& config);

// The input schema of "ping" (generated once per process and shared).
std::shared_ptr<const json::Value> ping_schema();
// The input schema of a tool without parameters.
std::shared_ptr<const json::Value> empty_schema();

// The tool result as it goes on the wire: "content" with one text item and "isError".
json::Value tool_result_value(const ToolResult& result);

class McpServer {
public:
    McpServer(McpApp app, std::optional<std::vector<std::string>> allowed_tools);

    // The tools on offer, sorted by name: each {"description", "inputSchema", "name"}.
    json::Value list_tools() const;
    // Runs the named tool with the call's arguments (absent: none were sent).
    CallOutcome call_tool(const std::string& name, const json::Value* arguments) const;
    // The definition of one tool on offer, or null.
    json::Value find_tool(const std::string& name) const;

private:
    struct Tool {
        std::string description;
        std::shared_ptr<const json::Value> schema;
        CallOutcome (*handler)(const McpApp& app, const json::Value* arguments);
    };
    McpApp app_;
    std::map<std::string, Tool> tools_;  // byte order of names
};

}  // namespace dunmora::mcp
