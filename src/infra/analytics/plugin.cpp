/*
 * Owns the application's analytics client and connects it to the track_event command, the final
 * exit and the user's on/off switch. The client is created on the first setup and shared from then
 * on; until that happens, commands are answered with an error and the exit flush does nothing.
 */
#include "infra/analytics/plugin.hpp"

#include "ipc/args.hpp"

namespace dunmora::infra::analytics {

std::shared_ptr<TamoanalyticsClient> Plugin::setup(std::string app_version, ClientDeps deps) {
    // The lock spans the check and the creation, so concurrent calls cannot start two clients or
    // two flush loops. Later calls get the first client and their arguments go unused.
    std::lock_guard lock(mutex_);
    if (client_) return client_;
    const Config config = Config::create(builder_.app_key(), builder_.builder_options());
    client_ = std::make_shared<TamoanalyticsClient>(config, std::move(app_version), std::move(deps));
    client_->start_flush_loop(config.flush_interval);
    return client_;
}

std::shared_ptr<TamoanalyticsClient> Plugin::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

// True means the command was handled, even if the reply is an error; false leaves other commands
// alone. Each handled path replies once.
bool Plugin::dispatch(ipc::Invocation& invocation) {
    static constexpr const char* kTrackEvent = "track_event";
    if (invocation.command != kTrackEvent) return false;
    auto reply = [&](util::Expected<json::Value> answer) {
        if (invocation.reply) invocation.reply(std::move(answer));
    };
    auto client = this->client();
    if (!client) {
        reply(util::fail("state not managed for field `client` on command `track_event`"));
        return true;
    }
    auto name = ipc::find_arg(kTrackEvent, invocation.args, "name");
    if (!name) {
        reply(util::fail(ipc::invalid_args("name", kTrackEvent, name.error())));
        return true;
    }
    if (!(*name)->is_string()) {
        reply(util::fail(ipc::invalid_args("name", kTrackEvent,
                                           "invalid type: " + std::string((*name)->type_name()) + ", expected a string")));
        return true;
    }
    std::optional<json::Value> props;
    // Properties are optional: arguments that are no JSON object, a missing "props" and a null one
    // all count as none.
    if (const auto* args = std::get_if<json::Value>(&invocation.args); args && args->is_object()) {
        if (auto it = args->find("props"); it != args->end() && !it->is_null()) props = *it;
    }
    auto tracked = client->track_event((*name)->get<std::string>(), std::move(props));
    if (!tracked) {
        reply(util::fail(tracked.error()));
        return true;
    }
    reply(json::Value(nullptr));
    return true;
}

void Plugin::on_final_exit() {
    if (auto client = this->client()) client->flush(kExitFlushLimit);
}

Builder application_builder() {
    BuilderOptions options;
    if (*build_service_host()) options.host = std::string(build_service_host());
    options.flush_interval = kDefaultFlushInterval;
    return Builder(build_app_key()).options(std::move(options));
}

util::Status ClientRecorder::track(std::string_view event, std::optional<json::Value> properties) {
    if (!client_) return util::fail("the analytics client is not set up");
    return client_->track_event(event, std::move(properties));
}

bool StoreAnalyticsSwitch::is_analytics_enabled() { return analytics_enabled(stores_.get()); }

util::Status StoreAnalyticsSwitch::set_analytics_enabled(bool enabled) {
    // The qualifier is needed because this member hides the free function of the same name. The
    // caller gets the result of saving, whether or not events are discarded.
    auto stored = analytics::set_analytics_enabled(stores_.get(), enabled);
    // Off in memory even when saving failed: events waiting for delivery go too.
    if (!enabled && client_ && !analytics_enabled(stores_.get())) client_->dispatcher()->discard_all();
    return stored;
}

}  // namespace dunmora::infra::analytics
