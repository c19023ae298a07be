// The application services the engine thread reaches out to besides the overlay queue.
#pragma once

#include <memory>

#include "desktop/app.hpp"
#include "desktop/store.hpp"
#include "infra/analytics/track.hpp"

namespace dunmora::core::engine {

struct EngineEnv {
    std::shared_ptr<desktop::AppHandle> app;                           // events, window "main", exit
    std::shared_ptr<desktop::StoreService> stores;                     // "store.json"
    std::shared_ptr<infra::analytics::AnalyticsClient> analytics;      // usage events
};

// Emits an event to every window; a failure (or no application) is ignored.
void emit_event(const EngineEnv& env, std::string_view event, std::string payload_json);

}  // namespace dunmora::core::engine
