// A plugin of the desktop framework as the bridge sees it: a name and its commands.
// Invoke messages whose command is "plugin:NAME|COMMAND" reach the plugin named NAME after
// the permission gate.
#pragma once

#include <string_view>

#include "ipc/invocation.hpp"

namespace dunmora::desktop {

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;  // "updater", "tamoanalytics", ...
    // false when COMMAND is not one of its own (invocation untouched, no reply).
    virtual bool invoke(std::string_view command, ipc::Invocation& call) = 0;
};

}  // namespace dunmora::desktop
