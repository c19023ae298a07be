/*
 * Sorts incoming JSON-RPC messages by shape and builds the answers to them. A message should first
 * pass classify as a request, since handle_request reads its id and method without checking them
 * again. Tool calls are passed to the McpServer, and both results and errors go back under the id
 * of the request.
 */
#include "mcp/protocol.hpp"

namespace dunmora::mcp {
namespace {

using json::Value;

Value result_response(const Value& id, Value result) {
    return Value{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

}  // namespace

bool supported_protocol_version(std::string_view version) {
    for (const auto v : kProtocolVersions)
        if (v == version) return true;
    return false;
}

MessageKind classify(const Value& message) {
    if (!message.is_object()) return MessageKind::Invalid;
    const auto jsonrpc = message.find("jsonrpc");
    if (jsonrpc == message.end() || *jsonrpc != "2.0") return MessageKind::Invalid;
    const auto id = message.find("id");
    const bool has_id = id != message.end();
    // A null or fractional id makes the message invalid; it is not treated as a notification,
    // which has no id member at all.
    if (has_id && !id->is_string() && !id->is_number_integer()) return MessageKind::Invalid;
    const auto method = message.find("method");
    // The method is looked at before any result or error, so a message with both a method and a
    // result counts as a request or notification.
    if (method != message.end()) {
        if (!method->is_string()) return MessageKind::Invalid;
        if (const auto params = message.find("params"); params != message.end() && !params->is_object() && !params->is_array())
            return MessageKind::Invalid;
        return has_id ? MessageKind::Request : MessageKind::Notification;
    }
    if (has_id && (message.contains("result") || message.contains("error"))) return MessageKind::Response;
    return MessageKind::Invalid;
}

Value error_response(const Value& id, int code, std::string message) {
    return Value{{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// Works on messages that classify rejects too, so an error can still name the request it belongs
// to.
Value message_id(const Value& message) {
    if (message.is_object())
        if (const auto id = message.find("id"); id != message.end() && (id->is_string() || id->is_number_integer()))
            return *id;
    return nullptr;
}

Value initialize_result(const Value& params, std::string& version) {
    // The newest version is set first and replaced only by a supported one: asking for
    // "2024-11-05" gets it back, while an unknown version or malformed params gets "2025-11-25".
    version = std::string(kProtocolVersions.front());
    if (params.is_object())
        if (const auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string())
            if (supported_protocol_version(asked->get<std::string>())) version = asked->get<std::string>();
    Value result = server_info();
    result["protocolVersion"] = version;
    return result;
}

Value handle_request(const McpServer& server, const Value& request) {
    // This reference and the params pointer below point into the request, which must outlive the
    // call. A missing id or method would throw here.
    const Value& id = request.at("id");
    const std::string method = request.at("method").get<std::string>();
    const auto params_it = request.find("params");
    const Value* params = params_it == request.end() ? nullptr : &*params_it;

    if (method == "ping") return result_response(id, Value::object());
    if (method == "tools/list") return result_response(id, Value{{"tools", server.list_tools()}});
    if (method == "tools/call") {
        if (!params || !params->is_object()) return error_response(id, kInvalidParams, "missing params");
        const auto name = params->find("name");
        if (name == params->end() || !name->is_string())
            return error_response(id, kInvalidParams, "missing field `name`");
        const auto args = params->find("arguments");
        // Absent and null arguments both reach the tool as a null pointer; an array or a plain
        // value is refused.
        const Value* arguments = nullptr;
        if (args != params->end() && !args->is_null()) {
            if (!args->is_object()) return error_response(id, kInvalidParams, "`arguments` must be an object");
            arguments = &*args;
        }
        auto outcome = server.call_tool(name->get<std::string>(), arguments);
        // An outcome without an error must hold a result, as the next line dereferences it
        // unchecked.
        if (outcome.error) return error_response(id, outcome.error->code, outcome.error->message);
        return result_response(id, tool_result_value(*outcome.result));
    }
    // "initialize" ends up here as well if a caller passes it on, as it has no branch above.
    return error_response(id, kMethodNotFound, "Method not found");
}

}  // namespace dunmora::mcp
