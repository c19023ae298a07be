/*
 * Turns shortcut text into modifier bits and one virtual-key code. parse_accelerator walks the
 * text from one "+" to the next, trims each part and looks it up first among the modifiers, then
 * as a key through key_code. Both lookups use a lower-cased copy, since the tables hold lower-case
 * names. The first part that fits neither ends the parse with an error, so a caller gets a whole
 * accelerator or none.
 */
#include "desktop/accelerator.hpp"

#include <optional>
#include <span>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dunmora::desktop {
namespace {

struct Named {
    std::string_view name;
    std::uint32_t value;
};

constexpr Named kModifiers[] = {
    {"control", kControl}, {"ctrl", kControl}, {"commandorcontrol", kControl}, {"cmdorctrl", kControl},
    {"alt", kAlt},         {"option", kAlt},   {"shift", kShift},              {"super", kSuper},
    {"meta", kSuper},      {"cmd", kSuper},    {"command", kSuper},            {"win", kSuper},
};

// The parser splits at every "+", so that key can only be given by its name, "plus".
constexpr Named kKeys[] = {
    {"space", 0x20},     {"return", 0x0D},   {"enter", 0x0D},     {"tab", 0x09},        {"backspace", 0x08},
    {"delete", 0x2E},    {"del", 0x2E},      {"insert", 0x2D},    {"escape", 0x1B},     {"esc", 0x1B},
    {"up", 0x26},        {"down", 0x28},     {"left", 0x25},      {"right", 0x27},      {"home", 0x24},
    {"end", 0x23},       {"pageup", 0x21},   {"pagedown", 0x22},  {"plus", 0xBB},       {"minus", 0xBD},
    {"comma", 0xBC},     {"period", 0xBE},   {"printscreen", 0x2C}, {"pause", 0x13},    {"capslock", 0x14},
    {"numlock", 0x90},   {"scrolllock", 0x91},
};

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const Named* find(std::span<const Named> table, std::string_view name) {
    for (const auto& entry : table)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Letters, digits, F1-F24 and the named keys.
std::optional<std::uint32_t> key_code(std::string_view part) {
    const auto name = lower(part);
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>('A' + (c - 'a'));
        if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
    }
    // A lone "f" was already taken as a letter above. No name in kKeys starts with "f", so
    // returning early from this branch hides no entry.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            n = n * 10 + (name[i] - '0');
        }
        // The codes run on from F1 at 0x70: "f5" gives 0x74 and "f24" gives 0x87, while "f0" and
        // "f25" are refused.
        if (n >= 1 && n <= 24) return static_cast<std::uint32_t>(0x70 + n - 1);
        return std::nullopt;
    }
    if (const auto* named = find(kKeys, name)) return named->value;
    return std::nullopt;
}

}  // namespace

util::Expected<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        const auto plus = text.find('+', start);
        const auto part = util::trim_unicode(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        // Catches empty text, "Ctrl++A" and a trailing "+": for "Ctrl+" the last start equals the
        // text's size, where substr still gives an empty view.
        if (part.empty()) return util::fail(fmt::format("empty part in accelerator \"{}\"", text));
        // The key has to come last: whatever follows it stops here, a modifier included.
        if (have_key) return util::fail(fmt::format("accelerator \"{}\" names more than one key", text));
        if (const auto* modifier = find(kModifiers, lower(part))) {
            // Repeating a modifier, as in "Ctrl+Control+A", just sets the same bit again.
            acc.modifiers |= modifier->value;
        } else if (auto key = key_code(part)) {
            acc.key = *key;
            have_key = true;
        } else {
            return util::fail(fmt::format("unknown key \"{}\" in accelerator \"{}\"", part, text));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return util::fail(fmt::format("accelerator \"{}\" has no key", text));
    return acc;
}

}  // namespace dunmora::desktop
