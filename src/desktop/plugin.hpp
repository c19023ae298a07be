// A plugin of the settings window: a named set of commands the page calls as
// "plugin:NAME|COMMAND". The bridge checks the permission gate first, then hands the call
// to the plugin registered under NAME.
#pragma once

#include <string_view>

#include "ipc/invocation.hpp"

namespace dunmora::desktop {

class Plugin {
public:
    virtual ~Plugin() = default;

    // The NAME part of "plugin:NAME|COMMAND" ("updater", "tamoanalytics", ...).
    virtual std::string_view name() const = 0;

    // false when COMMAND is not one of its own (invocation untouched, no reply). Otherwise
    // call.reply is called exactly once, from any thread; long work never blocks the caller.
    virtual bool invoke(std::string_view command, ipc::Invocation& call) = 0;
};

}  // namespace dunmora::desktop
