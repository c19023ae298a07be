// Recording usage events of the application. Analytics is on unless "store.json" holds
// false under "analyticsEnabled", or cannot be opened or read; the switch is read anew for
// every event.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/store.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::infra::analytics {

inline constexpr const char* kLogTarget = "dunmora_lib::infra::analytics";
inline constexpr const char* kSwitchKey = "analyticsEnabled";

// The analytics client: queues an event for later delivery.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual util::Status track(std::string_view event, std::optional<json::Value> properties) = 0;
};

// A stored false turns it off, and so does a store that cannot be opened or read (or no
// store at all): an opt-out must not be lost to a damaged file. An absent key or a value
// that is not a boolean leaves it on.
bool analytics_enabled(desktop::StoreService* stores);

// Stores the switch in "store.json" and saves the file; the store's error text when it
// cannot be opened or saved (a value set but not saved stays in force in memory).
util::Status set_analytics_enabled(desktop::StoreService* stores, bool enabled);

// Hands the event to the client when analytics is on; a client failure is logged as
// "[Analytics] track {event} failed: {error}" and not returned. No client: dropped.
void track_app_event(desktop::StoreService* stores, AnalyticsClient* client, std::string_view event,
                     std::optional<json::Value> properties = std::nullopt);

}  // namespace dunmora::infra::analytics
