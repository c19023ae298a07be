#include "infra/analytics/track.hpp"

#include <fmt/format.h>

#include "lib/load_config.hpp"
#include "log/log.hpp"

namespace dunmora::infra::analytics {

bool analytics_enabled(desktop::StoreService* stores) {
    if (!stores) return true;
    auto store = stores->open(lib::kStoreFile);
    if (!store) return true;
    auto value = (*store)->get(kSwitchKey);
    return !(value && value->is_boolean() && !value->get<bool>());
}

void track_app_event(desktop::StoreService* stores, AnalyticsClient* client, std::string_view event,
                     std::optional<json::Value> properties) {
    if (!client || !analytics_enabled(stores)) return;
    if (auto tracked = client->track(event, std::move(properties)); !tracked)
        log::warn(kLogTarget, fmt::format("[Analytics] track {} failed: {}", event, tracked.error()));
}

}  // namespace dunmora::infra::analytics
