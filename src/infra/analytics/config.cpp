/*
 * Turns an application key and optional settings into the Config the client is built from, or into
 * a disabled one whose empty app_key stands for no tracking. The key is cut at its hyphens, its
 * middle part helps to choose the base address, and both service addresses are that base with a
 * fixed path appended. An unusable key is only logged at debug level, while an address that does
 * not parse panics.
 */
#include "infra/analytics/config.hpp"

#include <string_view>
#include <vector>

#include "log/log.hpp"
#include "log/panic.hpp"

#ifndef DUNMORA_ANALYTICS_APP_KEY
#error "DUNMORA_ANALYTICS_APP_KEY is set by the build"
#endif
#ifndef DUNMORA_ANALYTICS_HOST
#error "DUNMORA_ANALYTICS_HOST is set by the build"
#endif

namespace dunmora::infra::analytics {

const char* build_app_key() { return DUNMORA_ANALYTICS_APP_KEY; }
const char* build_service_host() { return DUNMORA_ANALYTICS_HOST; }

namespace {

// Empty pieces are kept: "a--b" gives "a", "" and "b", and an empty key gives one empty part. The
// parts are views into the key's text and must not outlive it.
std::vector<std::string_view> split_at_hyphens(std::string_view key) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto hyphen = key.find('-', start);
        parts.push_back(key.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start));
        if (hyphen == std::string_view::npos) return parts;
        start = hyphen + 1;
    }
}

Url must_parse(const std::string& text) {
    auto url = parse_absolute_url(text);
    if (!url) log::panic("the analytics address " + text + " is not valid: " + url.error());
    return std::move(url).value();
}

}  // namespace

Config Config::create(std::string app_key, BuilderOptions options) {
    const auto parts = split_at_hyphens(app_key);
    const bool well_formed = parts.size() == 3 && (parts[1] == "QX" || parts[1] == "DEV");
    if (!well_formed) {
        log::debug(kConfigTarget, "The Tamoanalytics App Key is invalid. Tracking will be disabled.");
        return disabled();
    }
    std::string base;
    // A given host wins for both kinds of key, so a DEV key can be pointed away from the local
    // server.
    if (options.host) {
        base = *options.host;
    } else if (parts[1] == "DEV") {
        base = kDevelopmentBase;
    } else {
        log::debug(kConfigTarget,
                   "Host parameter must be defined when using Self-Hosted App Key. Tracking will be disabled.");
        return disabled();
    }
    Config config;
    config.events_url = must_parse(base + "/api/v0/events");
    config.feedback_url = must_parse(base + "/api/v0/feedback");
    config.flush_interval = options.flush_interval.value_or(kDefaultFlushInterval);
    // Moved only now, after the last use of parts, whose views point into this string.
    config.app_key = std::move(app_key);
    return config;
}

Config Config::disabled() {
    Config config;
    config.events_url = must_parse(kDevelopmentBase);
    config.feedback_url = config.events_url;
    config.flush_interval = kDefaultFlushInterval;
    return config;
}

}  // namespace dunmora::infra::analytics
