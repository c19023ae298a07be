#include "desktop/updater/plugin.hpp"

#include <optional>
#include <string>
#include <thread>

#include "ipc/args.hpp"
#include "json/value.hpp"
#include "log/log.hpp"

namespace dunmora::desktop::updater {
namespace {

json::Value event(const char* name, std::optional<json::Value> data) {
    json::Value v = json::Value::object();
    v["event"] = name;
    if (data) v["data"] = std::move(*data);
    return v;
}

class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(PluginOptions options) : options_(std::move(options)) {}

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
        // The work blocks on the network: a thread of its own, the updater serialises.
        auto options = options_;
        auto reply = std::move(call.reply);
        auto send = call.send_channel;
        try {
            std::thread([options, cmd, channel, reply, send] {
                run(options, cmd, channel, reply, send);
            }).detach();
        } catch (const std::system_error& e) {
            reply(util::fail(std::string("could not start the updater: ") + e.what()));
        }
        return true;
    }

private:
    static void run(const PluginOptions& options, const std::string& cmd, const std::optional<std::string>& channel,
                    const ipc::Reply& reply,
                    const std::function<bool(std::string_view, std::string)>& send) {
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
};

}  // namespace

std::shared_ptr<Plugin> make_plugin(PluginOptions options) {
    return std::make_shared<UpdaterPlugin>(std::move(options));
}

std::shared_ptr<Updater> make_system_updater() {
    return std::make_shared<Updater>(build_settings(), infra::http::make_system_client(), make_system_runner());
}

}  // namespace dunmora::desktop::updater
