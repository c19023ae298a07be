// The permission gate in front of the settings windows' commands: which window may run which
// "plugin:NAME|COMMAND", that the program's own commands are window "main"'s alone, and the
// opener's address scope. Fixed when the program is built.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

// One grant: the command key and the glob pattern of the window labels that may run it.
struct CommandGrant {
    std::string_view key;             // "plugin:store|get"
    std::string_view window_pattern;  // "main"
};

// Every grant of the table, in a fixed order.
std::span<const CommandGrant> command_grants();

// "*" stands for any text (also none); every other character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

// "Command {key} not allowed by ACL" unless a grant of `key` matches the window's label. A
// caller without a window label (empty) is never allowed.
util::Status check_command(std::string_view key, std::string_view window);

// The program's own commands (any command that is not a plugin command): "Command {command}
// not allowed by ACL" for every window but "main".
util::Status check_own_command(std::string_view command, std::string_view window);

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
std::span<const std::string_view> opener_url_patterns();
// "Not allowed to open url {url}" unless the address matches one of the patterns.
util::Status check_opener_url(std::string_view url);

}  // namespace dunmora::desktop
