// ConfigOp: one edit of the configuration, as the settings window sends it, and the
// outcome the engine answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/types.hpp"
#include "ipc/args.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::config {

enum class ProfileTemplate { standard, eye_care };

namespace op {
struct CreateProfile {
    std::optional<std::string> name;
    std::optional<ProfileTemplate> template_;  // JSON key "template"
    bool operator==(const CreateProfile&) const = default;
};
struct UpdateProfile {
    Profile profile;
    bool operator==(const UpdateProfile&) const = default;
};
struct DuplicateProfile {
    std::string id;
    std::optional<std::string> name;
    bool operator==(const DuplicateProfile&) const = default;
};
struct DeleteProfile {
    std::string id;
    bool operator==(const DeleteProfile&) const = default;
};
struct MoveProfile {
    std::string id;
    std::int8_t direction = 0;
    bool operator==(const MoveProfile&) const = default;
};
struct CreateTrigger {
    AutomationTrigger trigger;
    bool operator==(const CreateTrigger&) const = default;
};
struct UpdateTrigger {
    AutomationTrigger trigger;
    bool operator==(const UpdateTrigger&) const = default;
};
struct DeleteTrigger {
    std::string id;
    bool operator==(const DeleteTrigger&) const = default;
};
struct SeedPresetTriggers {
    bool operator==(const SeedPresetTriggers&) const = default;
};
struct CreateRule {
    std::string process_name;
    RuleType rule_type = RuleType::DimExempt;
    bool operator==(const CreateRule&) const = default;
};
struct UpdateRule {
    AppRule rule;
    bool operator==(const UpdateRule&) const = default;
};
struct DeleteRules {
    std::vector<std::string> ids;
    bool operator==(const DeleteRules&) const = default;
};
struct SetRuleEnabled {
    std::string id;
    bool enabled = false;
    bool operator==(const SetRuleEnabled&) const = default;
};
struct UpdateDisplay {
    DisplayConfig config;
    bool operator==(const UpdateDisplay&) const = default;
};
struct ResetDisplay {
    std::string display_id;
    bool operator==(const ResetDisplay&) const = default;
};
struct UpdateHotkey {
    HotkeyBinding binding;
    bool operator==(const UpdateHotkey&) const = default;
};
struct ResetHotkeys {
    bool operator==(const ResetHotkeys&) const = default;
};
struct UpdateGeneral {
    GeneralConfig general;
    bool operator==(const UpdateGeneral&) const = default;
};
struct SetUiTheme {
    std::string theme;
    bool operator==(const SetUiTheme&) const = default;
};
struct SetMcp {
    McpConfig mcp;
    bool operator==(const SetMcp&) const = default;
};
struct ImportConfig {
    ImportedConfig imported;
    bool operator==(const ImportConfig&) const = default;
};
}  // namespace op

// Alternatives in the order of config_op_names().
using ConfigOp =
    std::variant<op::CreateProfile, op::UpdateProfile, op::DuplicateProfile, op::DeleteProfile, op::MoveProfile,
                 op::CreateTrigger, op::UpdateTrigger, op::DeleteTrigger, op::SeedPresetTriggers, op::CreateRule,
                 op::UpdateRule, op::DeleteRules, op::SetRuleEnabled, op::UpdateDisplay, op::ResetDisplay,
                 op::UpdateHotkey, op::ResetHotkeys, op::UpdateGeneral, op::SetUiTheme, op::SetMcp,
                 op::ImportConfig>;

struct ConfigOpOutcome {
    AppConfig config;
    std::optional<Profile> profile;
    std::optional<AppRule> rule;
    bool hotkeys_changed = false;
    bool general_changed = false;
    // Set when the change was applied but could not be written to the store: why. It is not
    // part of the outcome's JSON; the requester answers with an error instead.
    std::optional<std::string> save_error;
};

// The 21 snake_case tags, in declaration order.
std::span<const std::string_view> config_op_names();
std::string_view config_op_name(const ConfigOp& op);

// The variant index for a tag, or the unknown-variant error.
util::Expected<std::size_t> config_op_variant_id(std::string_view name);
// A variant from its tag and its content (nullptr: a bare name).
util::Expected<ConfigOp> config_op_struct_variant(std::string_view name, const json::Value* content);
// The argument "op" of the IPC command apply_config_op; errors come wrapped as
// "invalid args `op` for command `apply_config_op`: ...".
util::Expected<ConfigOp> config_op_from_args(const ipc::Payload& args);
// The same reading on the value of "op" itself, unwrapped errors.
util::Expected<ConfigOp> read_config_op(const json::Value& op);

std::string write_config_op_outcome(const ConfigOpOutcome& outcome);

}  // namespace dunmora::config
