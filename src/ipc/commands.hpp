// The settings window's IPC commands: one handler over a fixed table of 28 named commands.
//
// Every command but two runs on the calling thread (the UI thread) and replies before the
// handler returns. `list_running_apps` and `get_app_icons` move their invocation onto the
// worker pool and reply from there when their blocking work is done.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/clock.hpp"
#include "core/engine/handle.hpp"
#include "desktop/app.hpp"
#include "desktop/paths.hpp"
#include "ipc/invocation.hpp"
#include "ipc/services.hpp"
#include "ipc/worker_pool.hpp"

namespace dunmora::ipc {

// What the commands work with. The handler keeps no state of its own between calls.
struct CommandContext {
    desktop::AppHandle* app = nullptr;                  // the application (may be null)
    core::engine::EngineHandle engine;                  // shared state `handle`
    std::shared_ptr<const desktop::Paths> paths;        // null: the system's folders
    McpCommands* mcp = nullptr;                         // shared state `mcpState`
    AnalyticsSwitch* analytics = nullptr;
    ShellHooks* shell = nullptr;                        // null: no side effects after an edit
    PlatformQueries platform;                           // missing queries answer empty results
    std::shared_ptr<WorkerPool> workers;                // null or shut down: empty results;
                                                        // work queued at its end: refused
    std::shared_ptr<const core::Clock> clock;           // null: the system clock (export date)
};

// The 28 command names, in table order.
std::span<const std::string_view> command_names();

// Serves the invocation when its name is one of the table's (compared byte for byte) and
// answers true; the reply is sent exactly once, now or, for the two task commands, later
// from the worker pool. Any other name: false, and the invocation is left untouched.
bool invoke_dispatch(CommandContext& context, Invocation& invocation);

// invoke_dispatch over a shared context, as the bridge takes it.
Dispatch make_dispatch(std::shared_ptr<CommandContext> context);

}  // namespace dunmora::ipc
