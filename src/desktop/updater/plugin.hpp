// The plugin "updater": the commands the settings window uses to find and install updates.
//
//   check                  -> null, or {"currentVersion", "version", "date", "body"}
//   download               {"onEvent": channel}  -> null once the installer is in and verified
//   install                -> null once the installer has started; then the program ends
//   download_and_install   {"onEvent": channel}  -> both
//
// Download events on the channel, in this order:
//   {"event": "Started", "data": {"contentLength": N or null}}
//   {"event": "Progress", "data": {"chunkLength": N}}   (one per piece received)
//   {"event": "Finished"}                                (the bytes are in and verified)
#pragma once

#include <functional>
#include <memory>

#include "desktop/plugin.hpp"
#include "desktop/updater/updater.hpp"

namespace dunmora::desktop::updater {

struct PluginOptions {
    std::shared_ptr<Updater> updater;
    // Ends the program cleanly so the installer can replace it; called after a successful
    // install, before its reply, from the updater's worker thread (it must not wait for the
    // program's end).
    std::function<void()> end_program;
};

// Each command runs on a thread of its own that the plugin owns: an exception that leaves a
// command becomes its error reply ("command plugin:updater|NAME failed: TEXT"), and the
// threads are joined when the plugin stops.
class UpdaterPlugin : public Plugin {
public:
    // Refuses the commands from now on, makes the requests in flight give up and waits for
    // every command's thread to end. Called at the program's end (the destructor does it
    // too); not from a command's own callbacks.
    virtual void stop() = 0;
};

std::shared_ptr<UpdaterPlugin> make_plugin(PluginOptions options);

// The application's updater: this build's settings, the system's HTTP client and runner.
std::shared_ptr<Updater> make_system_updater();

}  // namespace dunmora::desktop::updater
