/*
 * Carries overlay commands from the threads that send them to the host that drains them, and
 * renders commands as text. Copies of a handle share one mutex, queue and wake-up hook. A push
 * changes the queue under the mutex and calls the hook after releasing it, and the host then takes
 * the whole backlog in one drain.
 */
#include "platform/overlay.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "json/emit.hpp"

namespace dunmora::platform {
namespace {

std::string number(double d) {
    std::string out;
    json::append_json_real(out, d);
    // Whole numbers lose their fraction, so "1920.0" becomes "1920" while "0.5" stays.
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return out;
}

std::string rect_text(const Rect& r) {
    return fmt::format("{},{},{}x{}", number(r.x), number(r.y), number(r.width), number(r.height));
}

template <class T, class F>
std::string joined(const std::vector<T>& items, F text, std::string_view separator = " ") {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += text(item);
    }
    return out;
}

// Has one overload for each alternative of the command variant; a new command type without one
// here fails to compile in `describe`.
struct Describe {
    std::string operator()(const overlay::ConfigureDisplays& c) const {
        return fmt::format("ConfigureDisplays([{}])", joined(c.displays, [](const DisplayOverlayConfig& d) {
                               return fmt::format("{} rgb({},{},{}) override={}", d.display.id, d.color[0],
                                                  d.color[1], d.color[2],
                                                  d.intensity_override ? fmt::format("{}", *d.intensity_override)
                                                                       : std::string("none"));
                           }, ", "));
    }
    std::string operator()(const overlay::Dim& d) const {
        if (!d.geometry) return fmt::format("Dim(none, animate={})", d.animate);
        const auto& g = *d.geometry;
        return fmt::format("Dim(target={} holes=[{}], animate={})", g.target_wid, joined(g.holes, rect_text),
                           d.animate);
    }
    std::string operator()(const overlay::SetIntensity& s) const {
        return fmt::format("SetIntensity({})", s.percent);
    }
    std::string operator()(const overlay::SetFadeDuration& s) const {
        return fmt::format("SetFadeDuration({})", s.ms);
    }
    std::string operator()(const overlay::Hide& h) const { return fmt::format("Hide(animate={})", h.animate); }
    std::string operator()(const overlay::RaiseWindows& r) const {
        return fmt::format("RaiseWindows({})", joined(r.ids, [](WindowId id) { return fmt::format("{}", id); }, ","));
    }
};

}  // namespace

std::string describe(const OverlayCommand& command) { return std::visit(Describe{}, command); }

OverlayHandle::OverlayHandle() : shared_(std::make_shared<Shared>()) {}

void OverlayHandle::push(OverlayCommand command) const {
    // The hook is copied under the lock and called after it. The mutex is not recursive, so a hook
    // that drained the queue from inside the lock would deadlock, and the copy keeps the hook
    // alive if another one is attached meanwhile.
    std::shared_ptr<OverlayWakeHook> hook;
    {
        std::lock_guard lock(shared_->mutex);
        auto& queue = shared_->queue;
        queue.push_back(std::move(command));
        if (queue.size() > kOverlayQueueLimit) {
            // The newest command is never the one dropped.
            const auto last = std::prev(queue.end());
            // The search stops before the newest element. At 257 commands whose only Dim is the
            // one just added, `oldest` equals `last` and the front command goes instead.
            auto oldest = std::find_if(queue.begin(), last,
                                       [](const OverlayCommand& c) { return std::holds_alternative<overlay::Dim>(c); });
            queue.erase(oldest != last ? oldest : queue.begin());
        }
        hook = shared_->hook;
    }
    if (hook) hook->wake();
}

std::vector<OverlayCommand> OverlayHandle::drain() const {
    std::deque<OverlayCommand> taken;
    {
        std::lock_guard lock(shared_->mutex);
        // Swapping keeps the lock short: the commands are moved into the vector after it is
        // released, while senders already append to the emptied queue.
        taken.swap(shared_->queue);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::size_t OverlayHandle::queued() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
}

void OverlayHandle::attach_wake_hook(std::shared_ptr<OverlayWakeHook> hook) const {
    bool waiting = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->hook = hook;
        // Storing the hook and checking the queue under one lock loses no wake-up: a push before
        // this point leaves its command to be seen here, and a later one finds the hook itself.
        waiting = !shared_->queue.empty();
    }
    if (hook && waiting) hook->wake();
}

void send_overlay_command(const OverlayHandle& overlay, OverlayCommand command) { overlay.push(std::move(command)); }

void configure_displays(const OverlayHandle& overlay, const std::vector<DisplayOverlayConfig>& displays) {
    send_overlay_command(overlay, overlay::ConfigureDisplays{displays});
}

void raise_windows(const OverlayHandle& overlay, const std::vector<WindowId>& ids) {
    send_overlay_command(overlay, overlay::RaiseWindows{ids});
}

}  // namespace dunmora::platform
