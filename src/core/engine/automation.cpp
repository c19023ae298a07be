/*
 * Decides which automation triggers are due and carries out their actions on the engine context.
 * Each pass takes one reading of the local time, ends a forced break that has run out, then
 * handles time-of-day triggers and after them interval triggers. Two maps in the context, keyed by
 * trigger id, remember the minute or period last fired, so repeated passes within one minute do
 * not fire a trigger again. The two selection functions only read their arguments; the pass itself
 * updates the maps and collects the resulting events.
 */
#include "core/engine/automation.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/engine/commands.hpp"
#include "core/engine/state.hpp"
#include "log/log.hpp"

namespace dunmora::core::engine {

std::vector<DueTrigger> time_of_day_trigger_actions(const std::vector<config::AutomationTrigger>& triggers,
                                                    const std::string& clock_text, const std::string& minute_key,
                                                    const std::map<std::string, std::string>& fired) {
    std::vector<DueTrigger> due;
    for (const auto& t : triggers) {
        const auto* source = std::get_if<config::source::TimeOfDay>(&t.trigger);
        // The match is on the text of the current minute, so a trigger is missed if no pass runs
        // during that minute.
        if (!t.enabled || !source || source->time != clock_text) continue;
        // The minute key includes the date: a trigger that fired at "2024-05-01 08:30" is skipped
        // for the rest of that minute and is free again the next day.
        if (auto it = fired.find(t.id); it != fired.end() && it->second == minute_key) continue;
        due.push_back({t.id, t.action, 0});
    }
    return due;
}

std::vector<DueTrigger> interval_trigger_actions(const std::vector<config::AutomationTrigger>& triggers,
                                                 std::int64_t elapsed_minutes,
                                                 const std::map<std::string, std::int64_t>& periods) {
    std::vector<DueTrigger> due;
    for (const auto& t : triggers) {
        const auto* source = std::get_if<config::source::Interval>(&t.trigger);
        if (!t.enabled || !source) continue;
        // Counts the whole periods since the start: 65 minutes at every 30 gives 2. The lower
        // bound of 1 prevents a division by zero.
        const std::int64_t count = elapsed_minutes / std::max<std::int64_t>(source->every_min, 1);
        // Nothing fires before the first full period has passed, nor when the clock has been set
        // back before the start.
        if (count <= 0) continue;
        // Only the latest count is compared, so missed periods are not made up. If the count jumps
        // from 1 to 3, the trigger fires once and 3 is recorded.
        if (auto it = periods.find(t.id); it != periods.end() && it->second == count) continue;
        due.push_back({t.id, t.action, count});
    }
    return due;
}

std::vector<AutomationEvent> run_automation(EngineContext& ctx) {
    std::vector<AutomationEvent> events;
    const auto now = local_now(*ctx.clock);
    // An expired break is ended before the triggers run, so its end event comes ahead of the start
    // of any break begun in this pass.
    if (ctx.force_break_until && now.instant >= *ctx.force_break_until) {
        end_force_break(ctx);
        events.push_back(automation_event::ForceBreakEnd{});
    }
    const auto clock_text = format_hh_mm(now);
    const auto minute_key = format_minute_key(now);
    const auto elapsed = whole_minutes_between(ctx.started_at, now.instant);

    for (auto& due : time_of_day_trigger_actions(ctx.config.triggers, clock_text, minute_key, ctx.fired_time_triggers)) {
        // Marked before the action is applied, so an action that fails is not tried again within
        // the same minute.
        ctx.fired_time_triggers[due.id] = minute_key;
        if (auto event = apply_trigger_action(ctx, due.action)) events.push_back(*event);
    }
    auto interval_due = interval_trigger_actions(ctx.config.triggers, elapsed, ctx.interval_periods);
    // All due intervals are recorded before the first of their actions runs. The list itself is
    // built after the time-of-day actions, so it sees the configuration they leave behind.
    for (const auto& due : interval_due) ctx.interval_periods[due.id] = due.periods;
    for (const auto& due : interval_due)
        if (auto event = apply_trigger_action(ctx, due.action)) events.push_back(*event);
    return events;
}

namespace {

// One overload for each alternative of TriggerAction; std::visit does not compile if one is
// missing. The two break actions return an event, and the others change the engine and return
// nothing.
struct ApplyAction {
    EngineContext& ctx;

    std::optional<AutomationEvent> operator()(const config::action::SetEnabled& a) const {
        engine_set_enabled(ctx, a.enabled);
        return std::nullopt;
    }
    std::optional<AutomationEvent> operator()(const config::action::ActivateProfile& a) const {
        // A failed activation is logged and goes no further, so the remaining due triggers still
        // run.
        if (auto done = activate_profile(ctx, a.profile_id); !done)
            log::warn(kLogTarget, fmt::format("automation trigger: {}", done.error()));
        return std::nullopt;
    }
    std::optional<AutomationEvent> operator()(const config::action::SetIntensity& a) const {
        engine_set_intensity(ctx, a.intensity);
        return std::nullopt;
    }
    std::optional<AutomationEvent> operator()(const config::action::RemindBreak&) const {
        return automation_event::RemindBreak{};
    }
    std::optional<AutomationEvent> operator()(const config::action::ForceBreak& a) const {
        // A stored or imported length may be any u32: the end saturates instead of wrapping.
        const auto minutes = std::max<std::int64_t>(a.duration_min, 1);
        // A length of 0 becomes 1 minute. The largest u32 gives about 2.6e11 seconds, which fits
        // in 64 bits, but not as nanoseconds, so the saturating addition is needed.
        ctx.force_break_until = saturating_add(ctx.clock->now(), std::chrono::seconds(minutes * 60));
        // The pause reason and the hidden flag are reset before send_dim is called with this
        // context, so the break does not start with either still set.
        ctx.pause_reason.reset();
        ctx.hidden = false;
        send_dim(ctx, std::nullopt, active_animate(ctx));
        log::info(kLogTarget, fmt::format("automation: force break started ({} min)", a.duration_min));
        return automation_event::ForceBreakStart{a.duration_min};
    }
};

}  // namespace

std::optional<AutomationEvent> apply_trigger_action(EngineContext& ctx, const config::TriggerAction& action) {
    return std::visit(ApplyAction{ctx}, action);
}

}  // namespace dunmora::core::engine
