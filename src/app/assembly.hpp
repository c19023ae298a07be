// The program put together from its parts: the plugin chain, window "main" on the loopback
// bridge with the plugin commands behind their permission gate, the setup sequence, the UI
// loop and the shutdown. The system comes in through AssemblyPlatform: dunmora.exe passes the
// Win32 services, dunmora_testhost scripted ones. There is no other copy of this wiring.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/instance_message.hpp"
#include "app/plugins.hpp"
#include "app/startup.hpp"
#include "bridge/browser_window.hpp"
#include "core/engine/spawn.hpp"
#include "desktop/autostart.hpp"
#include "desktop/global_shortcuts.hpp"
#include "desktop/paths.hpp"
#include "desktop/plugin_router.hpp"
#include "desktop/tray_icon.hpp"
#include "infra/analytics/client.hpp"
#include "ipc/services.hpp"
#include "log/log.hpp"
#include "util/expected.hpp"

namespace dunmora::app {

class Assembly;

// Writes a log line, or keeps it until the log exists (before the logging plugin starts).
using EarlyLog = std::function<void(log::Level, std::string)>;

// What the assembly needs of the system.
class AssemblyPlatform {
public:
    virtual ~AssemblyPlatform() = default;

    // The program's folders.
    virtual std::shared_ptr<const desktop::Paths> paths() = 0;
    // The folder of "store.json": the application data folder.
    virtual util::Expected<std::filesystem::path> store_dir(const desktop::Paths& paths) {
        return desktop::app_data_dir(paths);
    }
    // This start's arguments (the program path first) and working folder.
    virtual InstanceMessage start_message() = 0;
    // The application context (Windows: on a thread with a large stack).
    virtual AppContext build_context() = 0;

    // The single-instance guard: EndProcess once a later start has handed its arguments to
    // the running instance. The first start passes every later start's message to
    // `on_second_start` (from any thread, as soon as it serves: also while this call runs).
    virtual PluginStart claim_single_instance(const InstanceMessage& start,
                                              std::function<void(InstanceMessage)> on_second_start,
                                              const EarlyLog& early_log) = 0;
    // Lets the system hand links of these schemes to the program.
    virtual void register_deep_link_schemes(const std::vector<std::string>& schemes, const EarlyLog& early_log) = 0;
    // The console's log sink (the file sink is the assembly's).
    virtual void add_console_log_sink() = 0;
    // Nothing when the system offers none; the failure goes to the log.
    virtual std::shared_ptr<desktop::GlobalShortcuts> make_global_shortcuts() = 0;
    virtual std::shared_ptr<desktop::Autostart> make_autostart(const AppContext& context) = 0;

    // What the analytics client sends with (the system's transport when left empty).
    virtual infra::analytics::ClientDeps analytics_deps() { return {}; }
    // The analytics service's address (scheme and authority) in place of this build's own;
    // nothing keeps the build's.
    virtual std::optional<std::string> analytics_host() { return std::nullopt; }
    // The overlay host, focus tracking and reveal hook of the engine.
    virtual void add_engine_starters(core::engine::PlatformStarters& starters) = 0;
    virtual util::Expected<std::shared_ptr<desktop::TrayIcon>> make_tray_icon() = 0;
    // Opens an address with the system's default handler.
    virtual util::Status open_url(std::string_view url) = 0;
    // Running applications and their icons, for the IPC commands.
    virtual ipc::PlatformQueries platform_queries(std::shared_ptr<const desktop::Paths> paths) = 0;
    // How window "main" is opened.
    virtual std::unique_ptr<bridge::BrowserLauncher> browser_launcher() = 0;
    // How the feedback window is opened: a launcher of its own, as for window "main".
    virtual std::unique_ptr<bridge::BrowserLauncher> feedback_launcher() { return browser_launcher(); }

    // --- what the plugins need of the system
    // Shows the folder of `path` with that file selected.
    virtual util::Status reveal_item_in_dir(const std::filesystem::path& path) = 0;
    // False when the user turned the program's notifications off.
    virtual bool notifications_enabled() = 0;
    virtual util::Status notify(const std::string& title, const std::string& body) = 0;
    // Shows a file dialog without blocking the calling (UI) thread; `done` gets the chosen
    // paths, nothing for a cancel, or the failure, from any thread.
    using DialogDone = std::function<void(util::Expected<std::optional<std::vector<std::string>>>)>;
    virtual void show_file_dialog(const DialogRequest& request, DialogDone done) = 0;
    // The system's light/dark setting, and its changes (from any thread) until the shutdown.
    virtual bool system_dark_theme() = 0;
    virtual void watch_system_theme(std::function<void(bool dark)> on_change) = 0;
    // Starts the program again with `start`'s arguments. Called after the shutdown, once this
    // instance has let go of its single-instance guard.
    virtual util::Status relaunch(const InstanceMessage& start) = 0;

    // The registration point of the plugins whose work is the system's (dialogs,
    // notifications, ...); called once, before the bridge starts.
    virtual void add_plugins(desktop::PluginRouter& router, Assembly& assembly) = 0;
    // Called on the UI thread once the setup and the start-up decisions are done.
    virtual void on_ready() {}
    // Called once the UI loop has ended and the parts are gone, before a relaunch: the
    // single-instance guard is let go here.
    virtual void after_shutdown() {}
};

// The steps of the shutdown, in their order; a test can watch them.
enum class ShutdownStep {
    CloseWindows,      // the program's browser windows close while their pages still reach it
    DetachEventSink,   // the engine's and the log's events no longer reach the bridge
    StopEmitters,      // worker threads and the plugins' own threads are stopped
    DestroyBridge,     // then the bridge goes
    DestroyParts,      // and the rest of the parts
};

class Assembly {
public:
    explicit Assembly(AssemblyPlatform& platform);
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    // Runs the program: plugin chain, window host, setup on the UI thread, the UI loop until an
    // exit is requested, the shutdown. Returns the exit code; 0 at once in a later start.
    // `fatal` ends the program on a failed setup (it must not return).
    int run(const std::function<void(const std::string&)>& fatal);

    // A plugin added before the bridge starts (the updater, the feedback, ...); any thread.
    void add_plugin(std::shared_ptr<desktop::Plugin> plugin);

    // Ends a plugin's own threads at the shutdown's StopEmitters step (in the order added),
    // while the bridge still takes their last replies; added before the UI loop runs.
    void add_stopper(std::function<void()> stop);

    // Focuses the feedback window, or opens it with the page for the locale and theme
    // ("en"/"zh", "light"/"dark"; nothing: English, light); from any thread once the program
    // runs.
    util::Status open_feedback_window(std::optional<std::string> locale = std::nullopt,
                                      std::optional<std::string> theme = std::nullopt);

    // Ends the program as the tray's quit does; from any thread, also before the UI exists
    // (then it ends as soon as it does).
    void request_exit(int code);
    // request_exit for a thread that may outlive the assembly (one let go at the program's
    // end): the function does nothing once the assembly is gone.
    std::function<void(int code)> exit_requester();

    // Sends an event as the engine does (to the window duties and the pages); from any
    // thread; dropped before the application exists.
    void emit_event(std::string_view event, std::string payload_json);

    // Called with every shutdown step as it is taken (tests).
    void on_shutdown_step(std::function<void(ShutdownStep)> observer);

    // For the plugins: the parts as they stand (null until made).
    struct Parts;
    Parts& parts();

private:
    struct ExitLink;
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<ExitLink> exit_link_;
};

}  // namespace dunmora::app
