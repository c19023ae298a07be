// A plugin stand-in: the commands "plugin:NAME|COMMAND" the bridge routes to the plugin NAME.
#pragma once

#include <string_view>

#include "ipc/invocation.hpp"

namespace dunmora::desktop {

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;          // "updater", "tamoanalytics", ...
    // false when COMMAND is not one of its own (invocation untouched, no reply).
    virtual bool invoke(std::string_view command, ipc::Invocation& call) = 0;
};

}  // namespace dunmora::desktop
