// The bridge in a program of its own, for a client in another process (the Linux client
// against the windows build under Wine). It writes its page address to the file named by
// DUNMORA_TEST_URL_FILE and serves until the client invokes "shutdown" (or two minutes pass).
//
// Commands: "echo" (the arguments back), "later" (answered from another thread), "get_state"
// (the real engine's snapshot), "toggle" (the engine toggles and emits
// "engine-state-changed"), "broadcast" ({"event","payload"} to every client), "stats" (the
// server's live connections and clients), "shutdown".
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "bridge/server.hpp"
#include "bridge/url_file.hpp"
#include "config/defaults.hpp"
#include "core/engine/spawn.hpp"
#include "core/engine/state.hpp"
#include "desktop/store.hpp"
#include "json/parse.hpp"

namespace {

using namespace dunmora;
using namespace std::chrono_literals;

class NoAnalytics final : public infra::analytics::AnalyticsClient {
public:
    util::Status track(std::string_view, std::optional<json::Value>) override { return {}; }
};

// Links the engine's events to the server. The engine is created first and needs an app handle, so
// the server is filled in later.
class BridgeApp final : public desktop::AppHandle {
public:
    // Null until the server has started and again before it is destroyed; emit then drops the
    // event and returns a default Status. Atomic, so main can change it while another thread
    // emits.
    std::atomic<bridge::Server*> server{nullptr};
    util::Status emit(std::string_view event, std::string payload_json) override {
        if (auto* s = server.load()) return s->emit(event, std::move(payload_json));
        return {};
    }
    std::shared_ptr<desktop::AppWindow> get_window(std::string_view) override { return nullptr; }
    void request_exit(int) override {}
};

// The UI thread is this program's main thread.
std::mutex mutex;
// Wakes main's loop when a task is queued. The mutex guards the queue, and "shutdown" takes it as
// well to set quit.
std::condition_variable cv;
std::deque<std::function<void()>> tasks;
bool quit = false;

// Can be called from any thread. The lock is released before the notify, so the woken loop does
// not run straight into a held mutex.
void post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
    cv.notify_one();
}

}  // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / "dunmora-bridge-remote-store";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto app = std::make_shared<BridgeApp>();
    core::engine::EngineEnv env;
    env.app = app;
    env.stores = std::make_shared<desktop::StoreService>(folder);
    env.analytics = std::make_shared<NoAnalytics>();
    auto spawned = core::engine::spawn_engine(env, config::default_config(), core::engine::PlatformStarters{});
    if (!spawned) {
        std::fprintf(stderr, "engine: %s\n", spawned.error().c_str());
        return 1;
    }
    // An optional, so that main can destroy the engine at a chosen point, after the server whose
    // dispatch uses it.
    std::optional<core::engine::EngineHandle> engine(std::move(*spawned));
    // The dispatch lambda is needed to start the server, so it captures this pointer by reference
    // and sees the value set after the start. Posted tasks run only in the loop further down, when
    // it is set.
    bridge::Server* server_ptr = nullptr;

    bridge::ServerOptions options;
    options.post_to_ui = post;
    // Returns true once a command is taken and false for an unknown one, which the client sees as
    // "Command nope not found".
    options.dispatch = [&](ipc::Invocation& call) {
        const auto& args = std::get<json::Value>(call.args);
        if (call.command == "echo") {
            call.reply(args);
        } else if (call.command == "later") {
            // The reply function moves into the thread, because the call may be gone by the time
            // the thread runs.
            std::thread([reply = std::move(call.reply)] { reply(json::Value("from another thread")); }).detach();
        } else if (call.command == "get_state") {
            call.reply(json::parse(core::engine::snapshot_to_json(engine->engine_state())));
        } else if (call.command == "toggle") {
            engine->send_command(core::engine::cmd::Toggle{});
            call.reply(json::Value(nullptr));
        } else if (call.command == "broadcast") {
            // The payload goes out as JSON text, {"x":1} for example; a missing payload is sent as
            // null.
            server_ptr->broadcast_event(args.value("event", ""), args.value("payload", json::Value()).dump());
            call.reply(json::Value(nullptr));
        } else if (call.command == "stats") {
            call.reply(json::Value({{"live", server_ptr->live_connections()}, {"clients", server_ptr->ipc_clients()}}));
        } else if (call.command == "shutdown") {
            call.reply(json::Value(nullptr));
            std::lock_guard lock(mutex);
            quit = true;
        } else {
            return false;
        }
        return true;
    };
    auto started = bridge::Server::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto server = std::move(*started);
    server_ptr = server.get();
    app->server = server.get();
    // Written only after both server pointers are set, because the client takes the file as its
    // sign to connect.
    if (auto written = bridge::write_test_url_file(server->page_url()); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    std::printf("bridge_remote_server: listening on %s\n", server->origin().c_str());
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::unique_lock lock(mutex);
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        // Wakes for a task, for quit or after 100 ms, so an idle server still checks the deadline
        // regularly.
        cv.wait_for(lock, 100ms, [] { return quit || !tasks.empty(); });
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            // The task runs unlocked: it may post another task or set quit, and both take this
            // mutex, which is not recursive.
            lock.unlock();
            task();
            lock.lock();
        }
    }
    lock.unlock();
    // The order matters: first emit loses its pointer, then the server goes, and the engine last
    // because dispatch refers to it.
    app->server = nullptr;
    server.reset();
    engine.reset();
    // 0 means a client asked for the shutdown, 2 that the two minutes ran out first.
    return quit ? 0 : 2;
}
