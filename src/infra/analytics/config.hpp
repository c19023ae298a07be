// What the analytics plugin is built with: the application's key, the service's base
// address and the delivery period, and the configuration made from them at set-up.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "infra/http/client.hpp"

namespace dunmora::infra::analytics {

using http::CancelSignal;
using http::HttpHeader;
using http::parse_absolute_url;
using http::Url;

inline constexpr const char* kConfigTarget = "tamoanalytics::config";
inline constexpr const char* kPluginName = "tamoanalytics";
inline constexpr std::chrono::nanoseconds kDefaultFlushInterval = std::chrono::seconds(60);
// The development server on the local machine: the base address of a "DEV" key without a
// host of its own.
inline constexpr const char* kDevelopmentBase = "http://localhost:3000";

// The key and the base address this build was configured with (CMake cache variables
// DUNMORA_ANALYTICS_APP_KEY and DUNMORA_ANALYTICS_HOST).
const char* build_app_key();
const char* build_service_host();

struct BuilderOptions {
    std::optional<std::string> host;  // scheme and authority, no trailing slash
    std::optional<std::chrono::nanoseconds> flush_interval;
};

struct Config {
    std::string app_key;  // empty: tracking is disabled
    Url events_url;
    Url feedback_url;
    std::chrono::nanoseconds flush_interval = kDefaultFlushInterval;

    // A malformed key, or a production key without a host, gives the disabled
    // configuration. A host that does not make an absolute address is a fault of the
    // build and raises a panic.
    static Config create(std::string app_key, BuilderOptions options);
    static Config disabled();
};

// The plugin's settings as the application gives them; see plugin.hpp for build().
class Builder {
public:
    explicit Builder(std::string app_key) : app_key_(std::move(app_key)) {}
    // Replaces the whole options record.
    Builder& options(BuilderOptions options) {
        options_ = std::move(options);
        return *this;
    }
    const std::string& app_key() const { return app_key_; }
    const BuilderOptions& builder_options() const { return options_; }

private:
    std::string app_key_;
    BuilderOptions options_;
};

}  // namespace dunmora::infra::analytics
