#include "desktop/updater/plugin.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ipc/args.hpp"
#include "json/value.hpp"
#include "log/log.hpp"
#include "log/owned_thread.hpp"
#include "log/panic.hpp"

namespace dunmora::desktop::updater {
namespace {

json::Value event(const char* name, std::optional<json::Value> data) {
    json::Value v = json::Value::object();
    v["event"] = name;
    if (data) v["data"] = std::move(*data);
    return v;
}

// The reply of one command, given once: a failure after the answer went out (the answer
// itself, or what follows it) is not answered a second time.
class OnceReply {
public:
    explicit OnceReply(ipc::Reply reply) : reply_(std::move(reply)) {}
    void operator()(util::Expected<json::Value> result) {
        if (!answered_.exchange(true)) reply_(std::move(result));
    }
    bool answered() const { return answered_; }

private:
    ipc::Reply reply_;
    std::atomic<bool> answered_{false};
};

class UpdaterPluginImpl final : public UpdaterPlugin {
public:
    explicit UpdaterPluginImpl(PluginOptions options) : options_(std::move(options)) {}
    ~UpdaterPluginImpl() override { stop(); }

    std::string_view name() const override { return kPluginName; }

    bool invoke(std::string_view command, ipc::Invocation& call) override {
        const std::string cmd(command);
        if (cmd != "check" && cmd != "download" && cmd != "install" && cmd != "download_and_install") return false;
        std::optional<std::string> channel;
        if (cmd == "download" || cmd == "download_and_install") {
            if (auto arg = ipc::find_arg(call.command, call.args, "onEvent"); arg && !(*arg)->is_null()) {
                if (!(*arg)->is_string()) {
                    call.reply(util::fail(ipc::invalid_args("onEvent", call.command, "expected a channel")));
                    return true;
                }
                channel = (*arg)->get<std::string>();
            }
        }
        // The work blocks on the network: a thread of its own (the updater serialises), owned
        // here until it has ended.
        auto reply = std::make_shared<OnceReply>(std::move(call.reply));
        std::lock_guard lock(mutex_);
        // The threads whose command has ended are joined (at once: their body has returned).
        std::erase_if(threads_, [](const std::unique_ptr<log::OwnedThread>& t) { return t->ended(); });
        if (stopping_) {
            (*reply)(util::fail("the updater has stopped: the program ends"));
            return true;
        }
        try {
            threads_.push_back(std::make_unique<log::OwnedThread>(
                "dunmora-updater", [options = options_, cmd, channel, reply, send = call.send_channel] {
                    run_answering(options, cmd, channel, *reply, send);
                }));
        } catch (const std::system_error& e) {
            (*reply)(util::fail(std::string("could not start the updater: ") + e.what()));
        }
        return true;
    }

    void stop() override {
        std::vector<std::unique_ptr<log::OwnedThread>> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        // A request in flight gives up at once, so that its command ends now.
        if (options_.updater) options_.updater->cancel();
        for (auto& t : threads) t->join_within(log::kThreadEndLimit);
    }

private:
    // A command that fails by an exception (whatever a reader or the system threw) answers
    // with its text, as the bridge answers a command that throws; the thread ends normally.
    static void run_answering(const PluginOptions& options, const std::string& cmd, const std::optional<std::string>& channel,
                            OnceReply& reply, const std::function<bool(std::string_view, std::string)>& send) {
        try {
            run(options, cmd, channel, reply, send);
        } catch (...) {
            const auto info = log::describe_exception(std::current_exception());
            const std::string text = info.message.value_or("unknown failure");
            log::error(kUpdaterTarget, fmt::format("updater: {} failed: {}", cmd, text));
            if (!reply.answered()) reply(util::fail(ipc::failed_text(fmt::format("plugin:{}|{}", kPluginName, cmd), text)));
        }
    }

    static void run(const PluginOptions& options, const std::string& cmd, const std::optional<std::string>& channel,
                    OnceReply& reply, const std::function<bool(std::string_view, std::string)>& send) {
        auto& updater = *options.updater;
        if (log::enabled(log::Level::Debug)) log::debug(kUpdaterTarget, "updater: " + cmd + " runs");
        if (cmd == "check") {
            auto found = updater.check();
            if (!found) return reply(found.take_error());
            return reply(*found ? update_json(**found) : json::Value(nullptr));
        }
        if (cmd == "download" || cmd == "download_and_install") {
            auto emit = [&](const json::Value& message) {
                if (channel && send) send(*channel, message.dump());
            };
            GetEvents events;
            events.started = [&](std::optional<std::uint64_t> length) {
                json::Value data = json::Value::object();
                data["contentLength"] = length ? json::Value(*length) : json::Value(nullptr);
                emit(event("Started", data));
            };
            events.chunk = [&](std::size_t length) {
                json::Value data = json::Value::object();
                data["chunkLength"] = length;
                emit(event("Progress", data));
            };
            if (auto done = updater.download(events); !done) return reply(done.take_error());
            emit(event("Finished", std::nullopt));
            if (cmd == "download") return reply(json::Value(nullptr));
        }
        if (auto done = updater.install(); !done) return reply(done.take_error());
        // The end is asked for before the answer: the page hears that the program ends
        // before it hears that the installation succeeded.
        if (options.end_program) options.end_program();
        reply(json::Value(nullptr));
    }

    PluginOptions options_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<log::OwnedThread>> threads_;
};

}  // namespace

std::shared_ptr<UpdaterPlugin> make_plugin(PluginOptions options) {
    return std::make_shared<UpdaterPluginImpl>(std::move(options));
}

std::shared_ptr<Updater> make_system_updater() {
    return std::make_shared<Updater>(build_settings(), infra::http::make_system_client(), make_system_runner());
}

}  // namespace dunmora::desktop::updater
