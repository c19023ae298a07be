// Where the plugin commands of the settings windows go: "plugin:NAME|COMMAND" is checked by
// the permission gate, then handed to the plugin registered under NAME.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/plugin.hpp"
#include "ipc/invocation.hpp"

namespace dunmora::desktop {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// "plugin:NAME|COMMAND" taken apart; nothing for any other text.
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view key);

class PluginRouter {
public:
    // The registration point. Several plugins may share a name (each carries some of its
    // commands); a command goes to the first, in the order added, that takes it.
    void add(std::shared_ptr<Plugin> plugin);
    std::vector<std::shared_ptr<Plugin>> find(std::string_view name) const;

    // false (invocation untouched) for a command that is not a plugin command. Every plugin
    // command is answered: the gate's refusal, the plugin's own answer, or, for a granted
    // command that no plugin here carries out, "Command {key} is not supported".
    bool dispatch(ipc::Invocation& call) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::shared_ptr<Plugin>>, std::less<>> plugins_;
};

}  // namespace dunmora::desktop
