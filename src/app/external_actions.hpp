// Command-line words and "dunmora://" links, turned into actions on the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dunmora::app {

namespace external {
struct On {
    bool operator==(const On&) const = default;
};
struct Off {
    bool operator==(const Off&) const = default;
};
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
struct SetIntensity {
    std::uint8_t value = 0;
    bool operator==(const SetIntensity&) const = default;
};
struct ActivateProfile {
    std::string name;
    bool operator==(const ActivateProfile&) const = default;
};
}  // namespace external

using ExternalAction =
    std::variant<external::On, external::Off, external::Toggle, external::SetIntensity, external::ActivateProfile>;

// The words after the program path, e.g. {"dim", "40"} or {"profile", "use", "Work"}.
std::vector<ExternalAction> parse_cli_actions(const std::vector<std::string>& words);

// One link such as "dunmora://dim/40" or "dunmora://profile/My%20Work".
std::optional<ExternalAction> parse_deep_link(std::string_view url);

// The text after "value=" in the first "&"-separated piece that starts with it.
std::optional<std::string> deep_link_query_value(std::optional<std::string_view> query);

// Trimmed, an optional "+", decimal digits, at most 255.
std::optional<std::uint8_t> parse_intensity_value(std::optional<std::string_view> text);

}  // namespace dunmora::app
