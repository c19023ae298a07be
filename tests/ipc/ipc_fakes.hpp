// Recording fakes of the services around the IPC commands, and a reply box that waits for
// replies arriving from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ipc/invocation.hpp"
#include "ipc/services.hpp"

namespace dunmora::testing {

// Every call as a line, in order; failures on demand.
class RecordingShell final : public ipc::ShellHooks {
public:
    // Passes its own error slot to record, so a test can make one step fail while the others
    // succeed. The steps without a slot, such as register_hotkeys, pass nullopt and cannot fail.
    util::Status unregister_all_hotkeys() override { return record("unregister_all_hotkeys", unregister_error); }
    void register_hotkeys(const config::AppConfig& config) override {
        (void)record(fmt::format("register_hotkeys {}", config.hotkeys.size()), std::nullopt);
    }
    util::Status set_autostart(bool enabled) override {
        return record(fmt::format("set_autostart {}", enabled), autostart_error);
    }
    // An empty label_language stands for a tray whose language cannot be read. The question is
    // recorded either way, so a test sees that it was asked.
    std::optional<std::string> tray_label_language() override {
        (void)record("tray_label_language", std::nullopt);
        return label_language;
    }
    util::Status rebuild_tray_menu() override { return record("rebuild_tray_menu", rebuild_error); }
    void sync_display_checks(const config::AppConfig& config) override {
        (void)record(fmt::format("sync_display_checks {}", config.displays.size()), std::nullopt);
    }

    // Returns a copy taken under the lock, so a test can compare it while other threads go on
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // These are read and written without mutex_, so set them before the calls that should see
    // them.
    std::optional<std::string> unregister_error, autostart_error, rebuild_error;
    std::optional<std::string> label_language = "en";

private:
    // The line is stored before the error is looked at, so a failing step still appears in
    // calls(). With unregister_error = "a" the call is listed and the caller gets the failure "a".
    util::Status record(std::string line, const std::optional<std::string>& error) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
        if (error) return util::fail(*error);
        return {};
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Status from the engine's configuration, as the MCP server reads it; a fixed new token.
class FakeMcp final : public ipc::McpCommands {
public:
    // Asks the engine on each call, so the answer follows configuration edits, and an engine error
    // is handed on unchanged. The token itself stays out of the reply, which tells only whether it
    // is non-empty.
    util::Expected<json::Value> mcp_status(const core::engine::EngineHandle& engine) override {
        auto config = engine.request_config();
        if (!config) return config.take_error();
        json::Value status = json::Value::object();
        status["enabled"] = config->mcp.enabled;
        status["port"] = config->mcp.port;
        status["running"] = false;
        status["tokenSet"] = !config->mcp.token.empty();
        return status;
    }
    // Leaves the engine's configuration alone: a success here does not change the tokenSet of
    // mcp_status.
    util::Expected<std::string> mcp_rotate_token(const core::engine::EngineHandle&) override {
        if (rotate_error) return util::fail(*rotate_error);
        return std::string("11111111-2222-4333-8444-555555555555");
    }
    std::optional<std::string> rotate_error;
};

class FakeSwitch final : public ipc::AnalyticsSwitch {
public:
    bool is_analytics_enabled() override { return enabled; }
    // A failure returns before the assignment, so is_analytics_enabled keeps its old answer, as
    // after a save that did not go through.
    util::Status set_analytics_enabled(bool on) override {
        if (save_error) return util::fail(*save_error);
        enabled = on;
        return {};
    }
    bool enabled = true;
    std::optional<std::string> save_error;
};

// Collects the replies of invocations, from whatever thread they come.
class ReplyBox : public std::enable_shared_from_this<ReplyBox> {
public:
    using Result = util::Expected<json::Value>;

    // The callback owns a share of the box, so a late reply still finds it alive. The box must
    // therefore be held by a shared_ptr, or shared_from_this throws.
    ipc::Reply reply() {
        return [self = shared_from_this()](Result result) {
            {
                std::lock_guard lock(self->mutex_);
                // Both vectors grow under one lock, so results_[i] came from threads_[i].
                self->results_.push_back(std::move(result));
                self->threads_.push_back(std::this_thread::get_id());
            }
            self->ready_.notify_all();
        };
    }
    // Waits until `count` replies came, at most 10 s.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so replies that came earlier count. More
        // replies than asked for also give true; check count() to rule out extras.
        return ready_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= count; });
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    std::vector<Result> results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Result> results_;
    std::vector<std::thread::id> threads_;
};

// "ok <compact JSON>" or "err <text>", for comparing replies in tables.
inline std::string describe(const util::Expected<json::Value>& result) {
    if (result) {
        if (const auto text = json::written_text(*result)) return "ok " + std::string(*text);
        return "ok " + result->dump();
    }
    return "err " + result.error();
}

}  // namespace dunmora::testing
