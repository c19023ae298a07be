// The analytics plugin as the application embeds it: set-up (client and delivery loop),
// the command "track_event", the last delivery at the final exit; and the application's
// side: the user's switch over the settings store and the recorder the engine uses.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "desktop/store.hpp"
#include "infra/analytics/client.hpp"
#include "infra/analytics/config.hpp"
#include "infra/analytics/track.hpp"
#include "ipc/invocation.hpp"
#include "ipc/services.hpp"

namespace dunmora::infra::analytics {

class Plugin {
public:
    explicit Plugin(Builder builder) : builder_(std::move(builder)) {}

    const char* name() const { return kPluginName; }

    // Runs once: makes the configuration and the client, starts the delivery loop (also
    // when tracking is disabled) and keeps the client. Later calls return the same client.
    std::shared_ptr<TamoanalyticsClient> setup(std::string app_version, ClientDeps deps = {});

    // The client made by setup(); nothing before it.
    std::shared_ptr<TamoanalyticsClient> client() const;

    // The plugin's commands; false for any other name (the caller answers not_found_text).
    // "track_event": "name" text, "props" optional (missing or null: absent); null on
    // success, else the error text.
    bool dispatch(ipc::Invocation& invocation);

    // The framework's final exit event: one delivery, at most 3 seconds.
    void on_final_exit();

private:
    Builder builder_;
    mutable std::mutex mutex_;
    std::shared_ptr<TamoanalyticsClient> client_;
};

// Builder::build: the plugin with the builder's key and options.
inline std::shared_ptr<Plugin> build(Builder builder) { return std::make_shared<Plugin>(std::move(builder)); }

// The application's builder: this build's key and service address, 60 seconds.
Builder application_builder();

// The client as the engine's and the shell's event recorder.
class ClientRecorder final : public AnalyticsClient {
public:
    explicit ClientRecorder(std::shared_ptr<TamoanalyticsClient> client) : client_(std::move(client)) {}
    util::Status track(std::string_view event, std::optional<json::Value> properties) override;

private:
    std::shared_ptr<TamoanalyticsClient> client_;
};

// The user's switch for the IPC commands get_analytics_enabled / set_analytics_enabled.
// Switching off also drops whatever the client still holds queued.
class StoreAnalyticsSwitch final : public ipc::AnalyticsSwitch {
public:
    StoreAnalyticsSwitch(std::shared_ptr<desktop::StoreService> stores, std::shared_ptr<TamoanalyticsClient> client)
        : stores_(std::move(stores)), client_(std::move(client)) {}
    bool is_analytics_enabled() override;
    util::Status set_analytics_enabled(bool enabled) override;

private:
    std::shared_ptr<desktop::StoreService> stores_;
    std::shared_ptr<TamoanalyticsClient> client_;
};

}  // namespace dunmora::infra::analytics
