/*
 * Builds display records from what a MonitorQuery reports. append_display() handles one monitor:
 * it reads the facts, settles the scale factor, and lets display_from_monitor() combine them into
 * an id and a logical frame. Nothing is kept between calls.
 */
#include "platform/display_enum.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace dunmora::platform {
namespace {

constexpr std::uint32_t kPrimaryFlag = 1;


}  // namespace

double scale_from_dpi(std::optional<std::uint32_t> monitor_dpi, std::optional<std::int32_t> screen_logpixels) {
    if (monitor_dpi && *monitor_dpi != 0) return static_cast<double>(*monitor_dpi) / 96.0;
    if (!screen_logpixels) return 1.0;
    // Keeps every result above zero, which the divisions in display_from_monitor() rely on. A
    // monitor DPI of 144 gives 1.5.
    const std::int32_t dpi = *screen_logpixels < 1 ? 96 : *screen_logpixels;
    return static_cast<double>(dpi) / 96.0;
}

double monitor_scale_factor(MonitorQuery& query, std::uintptr_t monitor) {
    const auto dpi = query.monitor_dpi(monitor);
    // The screen is asked only when the monitor's own DPI is missing or 0.
    if (dpi && *dpi != 0) return scale_from_dpi(dpi, std::nullopt);
    return scale_from_dpi(std::nullopt, query.screen_logpixels());
}

std::string utf16_to_utf8_lossy(const char16_t* units, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = units[i];
        // The bound is tested before the next unit is read, so a high surrogate in last place
        // counts as unpaired.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step then skips
            // the low half.
            util::append_code_point(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Only this unit is consumed; the next is decoded on its own.
            util::append_code_point(out, 0xFFFD);
        } else {
            util::append_code_point(out, u);
        }
    }
    return out;
}

std::string device_name(const std::array<char16_t, 32>& units) {
    std::size_t n = 0;
    while (n < units.size() && units[n] != 0) ++n;
    return utf16_to_utf8_lossy(units.data(), n);
}

DisplayInfo display_from_monitor(std::uintptr_t monitor, const MonitorFacts& facts, double scale_factor) {
    DisplayInfo info;
    info.id = device_name(facts.device);
    if (info.id.empty()) info.id = fmt::format("mon-{:x}", monitor);
    // The differences are taken in 32 bits, as the system's rectangle holds them.
    const auto width = static_cast<std::int32_t>(static_cast<std::uint32_t>(facts.right) -
                                                 static_cast<std::uint32_t>(facts.left));
    // Unsigned subtraction wraps where signed overflow would be undefined. Top -1080 and bottom 0
    // give 1080.
    const auto height = static_cast<std::int32_t>(static_cast<std::uint32_t>(facts.bottom) -
                                                  static_cast<std::uint32_t>(facts.top));
    // At scale 1.25, a monitor with left 2560 and width 2560 gets x 2048 and width 2048.
    info.frame = {facts.left / scale_factor, facts.top / scale_factor, width / scale_factor, height / scale_factor};
    info.is_primary = (facts.flags & kPrimaryFlag) != 0;
    info.scale_factor = scale_factor;
    info.name = std::nullopt;
    return info;
}

void append_display(std::vector<DisplayInfo>& list, MonitorQuery& query, std::uintptr_t monitor) {
    const auto facts = query.info(monitor);
    if (!facts) return;
    list.push_back(display_from_monitor(monitor, *facts, monitor_scale_factor(query, monitor)));
}

}  // namespace dunmora::platform
