/*
 * Puts a stored switch in front of usage events: track_app_event asks analytics_enabled first,
 * which reads the key that set_analytics_enabled writes, so a change counts from the next event
 * on.
 */
#include "infra/analytics/track.hpp"

#include <fmt/format.h>

#include "desktop/load_config.hpp"
#include "log/log.hpp"

namespace dunmora::infra::analytics {

bool analytics_enabled(desktop::StoreService* stores) {
    if (!stores) return false;
    auto store = stores->open(desktop::kStoreFile);
    if (!store) return false;
    auto value = (*store)->get(kSwitchKey);
    if (value && value->is_boolean()) return value->get<bool>();
    // The order matters: a boolean found under the key decides even after a load error. Without
    // one, a load error means off, and only a store that loaded without error falls through to the
    // default of on.
    if ((*store)->load_error()) return false;
    return true;
}

util::Status set_analytics_enabled(desktop::StoreService* stores, bool enabled) {
    if (!stores) return util::fail("the application data folder is unknown");
    auto store = stores->open(desktop::kStoreFile);
    if (!store) return store.take_error();
    (*store)->set(kSwitchKey, enabled);
    return (*store)->save();
}

void track_app_event(desktop::StoreService* stores, AnalyticsClient* client, std::string_view event,
                     std::optional<json::Value> properties) {
    if (!client || !analytics_enabled(stores)) return;
    if (auto tracked = client->track(event, std::move(properties)); !tracked)
        log::warn(kLogTarget, fmt::format("[Analytics] track {} failed: {}", event, tracked.error()));
}

}  // namespace dunmora::infra::analytics
