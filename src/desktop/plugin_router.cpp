#include "desktop/plugin_router.hpp"

#include "desktop/permissions.hpp"

namespace dunmora::desktop {

std::optional<PluginCommand> parse_plugin_command(std::string_view key) {
    if (!key.starts_with(kPluginCommandPrefix)) return std::nullopt;
    const auto rest = key.substr(kPluginCommandPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

void PluginRouter::add(std::shared_ptr<Plugin> plugin) {
    if (!plugin) return;
    std::lock_guard lock(mutex_);
    plugins_[std::string(plugin->name())].push_back(std::move(plugin));
}

std::vector<std::shared_ptr<Plugin>> PluginRouter::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = plugins_.find(name);
    return it == plugins_.end() ? std::vector<std::shared_ptr<Plugin>>{} : it->second;
}

bool PluginRouter::dispatch(ipc::Invocation& call) const {
    if (!call.command.starts_with(kPluginCommandPrefix)) return false;
    if (auto allowed = check_command(call.command, call.window); !allowed) {
        call.reply(allowed.take_error());
        return true;
    }
    // A granted key always has the form "plugin:NAME|COMMAND".
    const auto parts = parse_plugin_command(call.command);
    const std::string command(parts->command);
    for (const auto& plugin : find(parts->plugin))
        if (plugin->invoke(command, call)) return true;
    call.reply(util::fail("Command " + call.command + " is not supported"));
    return true;
}

}  // namespace dunmora::desktop
