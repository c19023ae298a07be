/*
 * Turns each overlay command into changes of the host model and calls on a backend that performs
 * the window work. Every display owns two overlay windows, so a new picture can fade in on the
 * spare one while the active one fades out. Configuring creates, updates or removes these pairs,
 * and dimming places them below the focused window and decides per display whether to swap, leave
 * alone or clear. The `visible` and `dirty` flags connect the commands: configuring and hiding set
 * them, and the next Dim reads them to see what must be redone.
 */
#include "platform/overlay_host.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace dunmora::platform {
namespace {

// Holds references to the model and the backend for the length of one `apply` call. The call
// operators select the command type and the named methods below do the work.
struct Applier {
    HostModel& model;
    OverlayBackend& backend;

    void operator()(const overlay::ConfigureDisplays& c) const { configure(c.displays); }
    void operator()(const overlay::Dim& d) const { dim(d.geometry, d.animate); }
    void operator()(const overlay::SetIntensity& s) const { set_intensity(s.percent); }
    void operator()(const overlay::SetFadeDuration& s) const {
        // A length of 0 becomes 1 ms. Only the stored value changes here, so it takes effect with
        // the windows created and the fades requested afterwards.
        model.fade = std::chrono::milliseconds(s.ms == 0 ? 1 : s.ms);
    }
    void operator()(const overlay::Hide& h) const { hide(h.animate); }
    void operator()(const overlay::RaiseWindows& r) const {
        for (WindowId id : r.ids) backend.raise_window(id);
        backend.log(log::Level::Info, fmt::format("overlay: raised block of {} window(s)", r.ids.size()));
    }

    // Removes displays first, then walks the entries to update or create. A display id listed
    // twice is created by its first entry and updated by its second.
    void configure(const std::vector<DisplayOverlayConfig>& settings) const {
        // Displays no entry names lose their windows.
        auto named = [&](const std::string& id) {
            return std::any_of(settings.begin(), settings.end(),
                               [&](const DisplayOverlayConfig& s) { return s.display.id == id; });
        };
        for (auto it = model.displays.begin(); it != model.displays.end();) {
            if (named(it->first)) {
                ++it;
                continue;
            }
            // Copied before the erase, which destroys the element holding the handles.
            const auto windows = it->second.windows;
            it = model.displays.erase(it);
            // Keeps the stacking list free of handles that are about to be destroyed.
            std::erase_if(model.stacked, [&](OverlayWindow w) { return w == windows[0] || w == windows[1]; });
            backend.destroy_window(windows[0]);
            backend.destroy_window(windows[1]);
        }

        for (const auto& entry : settings) {
            const auto& info = entry.display;
            if (DisplayOverlay* known = model.find(info.id)) {
                update_known(*known, entry);
                continue;
            }
            const PhysicalRect rect = physical_rect(info.frame, info.scale_factor);
            const OverlayWindow first = backend.create_window(entry.color, rect, model.fade);
            // The second window is attempted only when the first exists, and a lone first window
            // is destroyed again below. A display enters the model only with both, so one that
            // failed stays unknown and the next ConfigureDisplays tries it again.
            const OverlayWindow second = first ? backend.create_window(entry.color, rect, model.fade) : 0;
            if (!first || !second) {
                if (first) backend.destroy_window(first);
                backend.log(log::Level::Error,
                            fmt::format("overlay: CreateWindowExW failed for display {} ({}x{} @ {},{})", info.id,
                                        rect.width, rect.height, rect.x, rect.y));
                continue;
            }
            DisplayOverlay display;
            display.frame = info.frame;
            display.windows = {first, second};
            display.scale_factor = info.scale_factor;
            display.color = entry.color;
            display.intensity_override = entry.intensity_override;
            model.displays.emplace_back(info.id, display);
        }
    }

    void update_known(DisplayOverlay& display, const DisplayOverlayConfig& entry) const {
        const auto& f = entry.display.frame;
        // Exact comparison: a NaN always counts as changed.
        const bool geometry_changed = !(f.x == display.frame.x) || !(f.y == display.frame.y) ||
                                      !(f.width == display.frame.width) || !(f.height == display.frame.height) ||
                                      !(entry.display.scale_factor == display.scale_factor);
        // The comparisons must come before the assignments that follow, which overwrite the old
        // values they need.
        const bool override_changed = entry.intensity_override != display.intensity_override;
        display.intensity_override = entry.intensity_override;
        display.frame = f;
        display.scale_factor = entry.display.scale_factor;

        const bool color_changed = entry.color != display.color;
        if (color_changed) {
            display.color = entry.color;
            backend.rebrush(display.windows[0], entry.color);
            backend.rebrush(display.windows[1], entry.color);
        }
        // Both windows are moved, not just the one showing, because the next swap brings the other
        // into view.
        if (geometry_changed) {
            const PhysicalRect rect = physical_rect(display.frame, display.scale_factor);
            backend.move_window(display.windows[0], rect);
            backend.move_window(display.windows[1], rect);
        }
        // Colour and position have already reached the windows, but a changed override has not
        // reached the alpha. The flag makes the next Dim take the full path for this display,
        // which computes the alpha anew.
        if (color_changed || geometry_changed || override_changed || !display.visible) display.dirty = true;
    }

    void dim(const std::optional<FocusGeometry>& geometry, bool animate) const {
        std::vector<Rect> fullscreen = geometry ? geometry->fullscreen_rects : std::vector<Rect>{};
        std::vector<WindowId> raise = geometry ? geometry->raise_ids : std::vector<WindowId>{};
        const WindowId target = geometry ? geometry->target_wid : 0;
        const WindowId anchor = target;  // 0 stacks at the top
        // The list is rebuilt by each Dim and holds the overlays it placed, in the order they were
        // stacked.
        model.stacked.clear();
        const auto stack = [&](OverlayWindow window) {
            backend.stack_below(window, anchor);
            model.stacked.push_back(window);
        };

        // Quick path: nothing about the picture changed, only the stacking may have.
        const bool all_settled =
            !model.displays.empty() && std::all_of(model.displays.begin(), model.displays.end(), [](const auto& d) {
                return d.second.visible && !d.second.dirty;
            });
        // The stored target window is compared only when both the old and the new Dim have a
        // geometry.
        const bool same_target =
            model.has_target == geometry.has_value() && (!geometry || model.target_wid == target);
        // Repeating a Dim with the same target, fullscreen areas and raised windows starts no fade
        // and logs nothing; it just puts the windows back in order. With no displays at all this
        // path is not taken, since `all_of` alone would be true for an empty list.
        if (all_settled && same_target && model.fullscreen_rects == fullscreen && model.raise_ids == raise) {
            for (const auto& [id, display] : model.displays) stack(display.active());
            lift_over_overlays(model.raise_ids, anchor);
            return;
        }

        // Stored only after the comparison above, which needs the previous values. The two lists
        // are moved from here on, so later code reads them from the model.
        model.has_target = geometry.has_value();
        model.target_wid = target;
        model.fullscreen_rects = std::move(fullscreen);
        model.raise_ids = std::move(raise);

        const std::string* target_display = nullptr;
        if (geometry && !geometry->holes.empty()) {
            const Rect& hole = geometry->holes.front();
            // The centre of the focused window's frame picks the target display: x = 100 with
            // width 800 gives 500. The first display containing it wins, and a centre outside all
            // displays leaves no target.
            const double cx = hole.x + hole.width * 0.5;
            const double cy = hole.y + hole.height * 0.5;
            for (const auto& [id, display] : model.displays) {
                if (point_on_frame(display.frame, cx, cy)) {
                    target_display = &id;
                    break;
                }
            }
        }

        std::string outcomes;
        auto outcome = [&](const std::string& id, std::string_view what) {
            if (!outcomes.empty()) outcomes += ' ';
            outcomes += id;
            outcomes += what;
        };
        for (auto& [id, display] : model.displays) {
            const bool fullscreen_here =
                std::any_of(model.fullscreen_rects.begin(), model.fullscreen_rects.end(), [&](const Rect& r) {
                    return point_on_frame(display.frame, r.x + r.width * 0.5, r.y + r.height * 0.5);
                });
            // Both windows are faded out, since the one swapped out last may still be on its way
            // to 0. Clearing `visible` makes the display go through the full path once its
            // fullscreen window is gone.
            if (fullscreen_here) {
                if (display.visible) {
                    backend.fade(display.windows[0], 0, animate, model.fade);
                    backend.fade(display.windows[1], 0, animate, model.fade);
                    display.visible = false;
                }
                outcome(id, "=fullscreen");
                continue;
            }
            const std::uint8_t alpha = alpha_of_percent(display_percent(display, model.intensity));
            // Comparing addresses is enough, because `target_display` points at the id stored in
            // this same list and nothing is added or removed in between.
            const bool is_target = target_display == &id;
            // A settled display without the focused window keeps its alpha and is only restacked,
            // so moving focus on one display does not make the others fade.
            if (!is_target && display.visible && !display.dirty) {
                stack(display.active());
                outcome(id, "=silent");
                continue;
            }
            // The spare is stacked before it fades in, so it already has its place when it becomes
            // visible. The outgoing window is not restacked, and it gets a fade to 0 only if the
            // display was showing.
            stack(display.spare());
            backend.fade(display.spare(), alpha, animate, model.fade);
            if (display.visible) backend.fade(display.active(), 0, animate, model.fade);
            // Flipped after both fades have been requested, so that they still address the old
            // roles; the index goes from 0 to 1 or from 1 to 0.
            display.spare_index = 1 - display.spare_index;
            display.visible = true;
            display.dirty = false;
            outcome(id, "=full");
        }

        // Has to follow the loop, because `place_below` is given the finished list of stacked
        // overlays.
        lift_over_overlays(model.raise_ids, anchor);

        backend.log(log::Level::Info,
                    fmt::format("overlay retarget: anchor={} dim_all={} app_changed={} animate={} fs={} raised={} "
                                "target={} [{}]",
                                geometry ? fmt::format("Some({})", target) : std::string("None"), !geometry,
                                geometry ? geometry->app_changed : false, animate, model.fullscreen_rects.size(),
                                model.raise_ids.size(),
                                target_display ? fmt::format("Some({})", escaped_literal(*target_display)) : std::string("None"),
                                outcomes));
    }

    // The overlays sit directly beneath the anchor; the windows of `ids` (lowest first) must
    // show above them without landing above the focused window. Each is placed directly
    // beneath the anchor in list order, so the last one ends highest and they keep the order
    // they had. Windows listed after the anchor itself were above it already and stay. With
    // no anchor the overlays are at the top and the windows go to the top, lowest first.
    void lift_over_overlays(const std::vector<WindowId>& ids, WindowId anchor) const {
        if (!anchor) {
            for (WindowId id : ids) backend.raise_window(id);
            return;
        }
        // With ids 5, 6, 9, 7 and anchor 9, windows 5 and 6 are placed and 7 is left alone. If the
        // anchor is not in the list, `end` is the list's end and every window is placed.
        const auto end = std::find(ids.begin(), ids.end(), anchor);
        for (auto it = ids.begin(); it != end; ++it) backend.place_below(*it, anchor, model.stacked);
    }

    void set_intensity(std::uint8_t percent) const {
        model.intensity = std::min<std::uint8_t>(percent, 100);
        for (auto& [id, display] : model.displays) {
            // A hidden display needs no fade now: its next Dim takes the full path and reads the
            // stored intensity.
            if (!display.visible) continue;
            // A display with an override is set to its own value again, whatever the new
            // percentage. The change is applied without animation.
            backend.fade(display.active(), alpha_of_percent(display.intensity_override.value_or(percent)), false,
                         model.fade);
        }
    }

    void hide(bool animate) const {
        for (auto& [id, display] : model.displays) {
            if (!display.visible) continue;
            backend.fade(display.windows[0], 0, animate, model.fade);
            backend.fade(display.windows[1], 0, animate, model.fade);
            display.visible = false;
        }
        // `target_wid` may keep its old value, as it is compared only against a Dim with geometry
        // while `has_target` is true.
        model.has_target = false;
    }
};

}  // namespace

// Returns the first match or null. The pointer refers into `displays`, so it must not be kept
// across a configure, which can erase or append entries.
DisplayOverlay* HostModel::find(std::string_view id) {
    for (auto& [key, display] : displays)
        if (key == id) return &display;
    return nullptr;
}

const DisplayOverlay* HostModel::find(std::string_view id) const {
    for (const auto& [key, display] : displays)
        if (key == id) return &display;
    return nullptr;
}

// The variant's type selects the call operator. Model and backend are changed in place, so
// commands must be applied in the order they were queued.
void apply(HostModel& model, const OverlayCommand& command, OverlayBackend& backend) {
    std::visit(Applier{model, backend}, command);
}

std::uint8_t alpha_of_percent(std::uint8_t percent) {
    const unsigned p = std::min<unsigned>(percent, 100);
    // The division truncates: 50 percent gives 12750 / 100 = 127, and 100 percent gives 255.
    return static_cast<std::uint8_t>(p * 255 / 100);
}

std::uint8_t display_percent(const DisplayOverlay& display, std::uint8_t intensity) {
    // An override of 0 is still an override and leaves the display undimmed; only a missing one
    // falls back to the intensity.
    return std::min<std::uint8_t>(display.intensity_override.value_or(intensity), 100);
}

std::int32_t to_physical(double value) {
    // NaN and out-of-range values are handled before the cast, because converting them to an
    // integer is undefined behaviour.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);  // half away from zero
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

PhysicalRect physical_rect(const DisplayFrame& frame, double scale_factor) {
    // Position and size are rounded separately: at a scale of 1.5, a width of 101 becomes 151.5
    // and then 152.
    return {to_physical(frame.x * scale_factor), to_physical(frame.y * scale_factor),
            to_physical(frame.width * scale_factor), to_physical(frame.height * scale_factor)};
}

bool point_on_frame(const DisplayFrame& frame, double x, double y) {
    // The right and bottom edges are excluded, so x = 1920 belongs to the display starting there
    // and not to the one spanning 0 to 1920. A NaN coordinate is on no frame.
    return frame.x <= x && x < frame.x + frame.width && frame.y <= y && y < frame.y + frame.height;
}

std::string escaped_literal(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace dunmora::platform
