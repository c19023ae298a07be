// Automation triggers and rest breaks, driven by the 30-second tick.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "core/engine/types.hpp"

namespace dunmora::core::engine {

struct DueTrigger {
    std::string id;
    config::TriggerAction action;
    std::int64_t periods = 0;  // Interval triggers: the period count that makes it due
};

// Enabled TimeOfDay triggers whose time is `clock_text` and that have not fired in this
// minute, in list order.
std::vector<DueTrigger> time_of_day_trigger_actions(const std::vector<config::AutomationTrigger>& triggers,
                                                    const std::string& clock_text, const std::string& minute_key,
                                                    const std::map<std::string, std::string>& fired);
// Enabled Interval triggers whose period count since the engine start is above 0 and not
// the one seen last, in list order.
std::vector<DueTrigger> interval_trigger_actions(const std::vector<config::AutomationTrigger>& triggers,
                                                 std::int64_t elapsed_minutes,
                                                 const std::map<std::string, std::int64_t>& periods);

// One tick: the end of an expired force break, then the due TimeOfDay and Interval triggers.
std::vector<AutomationEvent> run_automation(EngineContext& ctx);
std::optional<AutomationEvent> apply_trigger_action(EngineContext& ctx, const config::TriggerAction& action);

}  // namespace dunmora::core::engine
