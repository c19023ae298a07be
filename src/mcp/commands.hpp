// The bodies of the IPC commands mcp_status and mcp_rotate_token.
#pragma once

#include <memory>
#include <string>

#include "config/types.hpp"
#include "ipc/services.hpp"
#include "json/value.hpp"
#include "mcp/app.hpp"
#include "mcp/server.hpp"
#include "util/expected.hpp"

namespace dunmora::mcp {

// {"enabled", "port", "running", "tokenSet"}; fails only when the engine does.
util::Expected<json::Value> mcp_status(const McpApp& handle, const McpState& state);

// The stored MCP settings with the token replaced.
util::Expected<config::McpConfig> mcp_config_with_token(const McpApp& handle, const std::string& token);

// Makes a new v4 UUID token, stores it through the engine, reconciles the server and
// returns the token.
util::Expected<std::string> mcp_rotate_token(const McpApp& app, const McpApp& handle, McpState& state);

// The two IPC commands over the program's McpState.
class McpCommandsImpl final : public ipc::McpCommands {
public:
    explicit McpCommandsImpl(std::shared_ptr<McpState> state) : state_(std::move(state)) {}
    util::Expected<json::Value> mcp_status(const core::engine::EngineHandle& engine) override;
    util::Expected<std::string> mcp_rotate_token(const core::engine::EngineHandle& engine) override;
    const std::shared_ptr<McpState>& state() const { return state_; }

private:
    std::shared_ptr<McpState> state_;
};

}  // namespace dunmora::mcp
