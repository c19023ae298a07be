// What the MCP server reaches of the running application: the engine, through its handle.
#pragma once

#include "core/engine/handle.hpp"

namespace dunmora::mcp {

// The application handle the server, its sessions and its access check hold a copy of.
using McpApp = core::engine::EngineHandle;

// The log target of the MCP server.
inline constexpr const char* kLogTarget = "dunmora_lib::infra::mcp";

}  // namespace dunmora::mcp
