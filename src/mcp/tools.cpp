/*
 * Offers two tools, "ping" and "get_settings", to an MCP session and runs them on request. The
 * server's constructor fills a table keyed by tool name and drops what the allow list leaves out;
 * listing, lookup and calls all read that table, so a dropped tool can neither be seen nor run. A
 * handler answers with a ToolResult, which may be marked as failed, or with a CallError carrying a
 * JSON-RPC code.
 */
#include "mcp/tools.hpp"

#include <set>
#include <stdexcept>

#include "json/errors.hpp"
#include "json/parse.hpp"
#include "json/read.hpp"

namespace dunmora::mcp {
namespace {

using json::Value;

struct PingParams {
    std::string text;
};

// A tool's input must be an object schema; anything else is a mistake in the declarations
// below, never something a client can cause.
std::shared_ptr<const Value> checked_schema(Value schema, const char* type_name) {
    const auto type = schema.find("type");
    std::string reason;
    // The order matters: `type` is dereferenced only once it is known not to be the end iterator.
    if (!schema.is_object()) reason = "the schema is not an object";
    else if (type == schema.end()) reason = "the schema has no \"type\"";
    else if (*type != "object") reason = "the schema's \"type\" is not \"object\"";
    if (!reason.empty())
        throw std::logic_error(std::string("Invalid input schema for `") + type_name + "`: " + reason);
    // Only the top-level texts go; descriptions inside "properties" stay, such as the one of
    // ping's "text".
    schema.erase("title");
    schema.erase("description");
    return std::make_shared<const Value>(std::move(schema));
}

CallOutcome ping(const McpApp&, const Value* arguments) {
    static const json::RecordSpec<PingParams> spec("PingParams",
                                                   {json::required("text", &PingParams::text, json::read_string)});
    // Absent arguments are read as an empty object, so they pass through the same spec and fail or
    // succeed exactly as `{}` would.
    const Value empty = Value::object();
    const Value& args = arguments ? *arguments : empty;
    // read_object is called only for objects; an array or a string takes the type error instead.
    // Both failures end in the same -32602 reply below.
    auto params = args.is_object() ? spec.read_object(args) : util::Expected<PingParams>(json::invalid_type(args, spec.expected()));
    if (!params) return {std::nullopt, CallError{-32602, "failed to deserialize parameters: " + params.error()}};
    return {ToolResult{std::move(params->text), false}, std::nullopt};
}

CallOutcome get_settings(const McpApp& app, const Value*) {
    auto config = app.request_config();
    // An unreadable configuration is a failed tool result, not a CallError: the call itself was
    // valid, so the message travels as the tool's text.
    if (!config) return {ToolResult{config.error(), true}, std::nullopt};
    try {
        return {ToolResult{settings_snapshot_text(*config), false}, std::nullopt};
    } catch (const std::exception& e) {
        return {ToolResult{e.what(), true}, std::nullopt};
    }
}

}  // namespace

json::Value server_info() {
    return Value{
        {"capabilities", {{"tools", Value::object()}}},
        {"instructions", kInstructions},
        {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
    };
}

std::string settings_snapshot_text(const config::AppConfig& config) {
    const auto& m = config.mcp;
    // Stays null when no list is configured, while a configured but empty list becomes [], so a
    // reader can tell the two apart.
    Value tools = nullptr;
    if (m.allowed_tools) {
        tools = Value::array();
        for (const auto& name : *m.allowed_tools) tools.push_back(name);
    }
    const Value snapshot{
        {"mcp", {{"allowed_tools", tools}, {"enabled", m.enabled}, {"port", m.port}, {"token_set", !m.token.empty()}}},
        {"ui_theme", {{"theme", config.ui_theme.theme}}},
    };
    return json::to_pretty_text(snapshot);
}

std::shared_ptr<const Value> ping_schema() {
    // What a JSON Schema 2020-12 generator gives for PingParams.
    static const auto schema = checked_schema(
        Value{
            {"$schema", "https://json-schema.org/draft/2020-12/schema"},
            {"title", "PingParams"},
            {"type", "object"},
            {"properties", {{"text", {{"description", "要回显的文本"}, {"type", "string"}}}}},
            {"required", {"text"}},
        },
        "dunmora::mcp::PingParams");
    return schema;
}

std::shared_ptr<const Value> empty_schema() {
    // A function-local static is initialized once even when threads race here; every later call
    // shares the same immutable schema.
    static const auto schema = checked_schema(Value{{"properties", Value::object()}, {"type", "object"}}, "EmptyObject");
    return schema;
}

json::Value tool_result_value(const ToolResult& result) {
    return Value{
        {"content", Value::array({Value{{"text", result.text}, {"type", "text"}}})},
        {"isError", result.is_error},
    };
}

McpServer::McpServer(McpApp app, std::optional<std::vector<std::string>> allowed_tools) : app_(std::move(app)) {
    tools_.emplace("ping", Tool{kPingDescription, ping_schema(), &ping});
    tools_.emplace("get_settings", Tool{kGetSettingsDescription, empty_schema(), &get_settings});
    // No list keeps both tools, while an empty list removes both. Listed names that match no tool
    // have no effect.
    if (!allowed_tools) return;
    const std::set<std::string> allowed(allowed_tools->begin(), allowed_tools->end());
    for (auto it = tools_.begin(); it != tools_.end();) {
        // erase() returns the following iterator, so only a kept entry is stepped over. With
        // {"ping"}, "get_settings" sorts first and is erased, then "ping" is kept.
        if (allowed.count(it->first)) ++it;
        else it = tools_.erase(it);
    }
}

json::Value McpServer::list_tools() const {
    Value tools = Value::array();
    for (const auto& [name, tool] : tools_) tools.push_back(find_tool(name));
    return tools;
}

json::Value McpServer::find_tool(const std::string& name) const {
    const auto it = tools_.find(name);
    if (it == tools_.end()) return nullptr;
    return Value{{"description", it->second.description}, {"inputSchema", *it->second.schema}, {"name", name}};
}

CallOutcome McpServer::call_tool(const std::string& name, const json::Value* arguments) const {
    const auto it = tools_.find(name);
    // A tool removed by the allow list gets the same answer as a name that never existed.
    if (it == tools_.end()) return {std::nullopt, CallError{-32602, "tool not found"}};
    return it->second.handler(app_, arguments);
}

}  // namespace dunmora::mcp
