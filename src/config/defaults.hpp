// Defaults, preset triggers and the small lookups every part uses on the configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "util/expected.hpp"

namespace dunmora::config {

AppConfig default_config();
Profile default_profile();
GeneralConfig default_general_config();
UiThemeConfig default_ui_theme();
McpConfig default_mcp_config();
std::vector<HotkeyBinding> default_hotkeys();
std::vector<AutomationTrigger> preset_triggers();

// One of "Fn", "Off", "Custom", "Ctrl+Alt", "Ctrl+Shift"; anything else reads as "Ctrl+Alt".
std::string normalize_reveal_modifier(const GeneralConfig& general);
// "Control+Alt" or "Control+Shift" for the two key pairs; nothing for the others.
std::optional<std::string> reveal_modifier_accelerator(const GeneralConfig& general);

const Profile* active_profile(const AppConfig& config);
const DisplayConfig* find_display_config(const AppConfig& config, std::string_view display_id);

// prefix, '-', and the nanoseconds since the Unix epoch in lower-case hexadecimal.
// Never returns the same number twice within the process.
std::string new_id(std::string_view prefix);

util::Status validate_trigger(const AutomationTrigger& trigger, const std::vector<Profile>& profiles);

}  // namespace dunmora::config
