/*
 * Reads and changes the MCP settings through the engine, then brings the server in line with them.
 * The class methods forward to the free functions with the shared McpState.
 */
#include "mcp/commands.hpp"

#include "desktop/random.hpp"

namespace dunmora::mcp {

util::Expected<json::Value> mcp_status(const McpApp& handle, const McpState& state) {
    auto config = handle.request_config();
    if (!config) return config.take_error();
    const bool running = state.running();
    const auto& m = config->mcp;
    // Callers learn only whether a token is set, not its text.
    return json::Value{{"enabled", m.enabled}, {"port", m.port}, {"running", running}, {"tokenSet", !m.token.empty()}};
}

util::Expected<config::McpConfig> mcp_config_with_token(const McpApp& handle, const std::string& token) {
    auto config = handle.request_config();
    if (!config) return config.take_error();
    config::McpConfig mcp = std::move(config->mcp);
    mcp.token = token;
    return mcp;
}

util::Expected<std::string> mcp_rotate_token(const McpApp& app, const McpApp& handle, McpState& state) {
    auto token = desktop::random_uuid_v4();
    if (!token) return token.take_error();
    auto mcp = mcp_config_with_token(handle, *token);
    if (!mcp) return mcp.take_error();
    if (auto applied = handle.request_apply_op(config::op::SetMcp{std::move(*mcp)}); !applied) return applied.take_error();
    // The token is already stored here, so an error from this step does not bring the old one
    // back. A server running on the same port keeps running, because its access check asks the
    // engine for the token on each request.
    if (auto reconciled = reconcile_server(app, state); !reconciled) return reconciled.take_error();
    return std::move(*token);
}

util::Expected<json::Value> McpCommandsImpl::mcp_status(const core::engine::EngineHandle& engine) {
    // The namespace is spelled out because the member of the same name hides the free function.
    return mcp::mcp_status(engine, *state_);
}

util::Expected<std::string> McpCommandsImpl::mcp_rotate_token(const core::engine::EngineHandle& engine) {
    return mcp::mcp_rotate_token(engine, engine, *state_);
}

}  // namespace dunmora::mcp
