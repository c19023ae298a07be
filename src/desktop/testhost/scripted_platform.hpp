// The system as dunmora_testhost plays it: one display, overlays, notifications, dialogs,
// opened addresses, windows, hotkeys and restarts written to a JSON-lines recording instead of
// reaching a desktop; dialog answers taken from a script.
//
// Environment:
//   DUNMORA_TEST_DATA_DIR      the data folder ("store.json" there; logs and temp files below it)
//   DUNMORA_TEST_RECORD_FILE   the recording (one JSON object a line, {"kind": ..., ...})
//   DUNMORA_TEST_DIALOG_SCRIPT a JSON list of answers, each a path or null for a cancel, used in order
//   DUNMORA_TEST_URL_FILE      where the page's address is written (by the bridge's helper)
//   DUNMORA_TEST_ANALYTICS_HOST the analytics service ("http://127.0.0.1:PORT"): events and
//                              feedback are sent there; without it events are only recorded
//   DUNMORA_TEST_TRAY_CLICK_AT_ADD a tray menu item clicked as the start-up adds the tray icon
//   DUNMORA_TEST_SECOND_START  a later start's message handed in while this one starts, as
//                              the single-instance pipe's thread would: the JSON object
//                              {"at": "claim" | "plugin-chain", "args": [the program path, words...]};
//                              "claim" while the guard is claimed (before the UI exists),
//                              "plugin-chain" while the next plugin starts (before the setup)
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/assembly.hpp"
#include "json/value.hpp"
#include "log/owned_thread.hpp"

namespace dunmora::desktop::testhost {

// The JSON-lines file; every line is flushed at once, so that a test can read it while the host runs.
class Recorder {
public:
    explicit Recorder(std::optional<std::filesystem::path> file);
    void record(std::string_view kind, json::Value fields = json::Value::object());

private:
    std::mutex mutex_;
    std::ofstream out_;
};

class ScriptedPlatform final : public app::AssemblyPlatform {
public:
    ScriptedPlatform(std::filesystem::path data_dir, std::shared_ptr<Recorder> recorder,
                     std::deque<std::optional<std::string>> dialog_answers, std::vector<std::string> args);
    ~ScriptedPlatform() override;  // joins the threads of the dialog answers

    std::shared_ptr<const Paths> paths() override;
    util::Expected<std::filesystem::path> store_dir(const Paths& paths) override;
    app::InstanceMessage start_message() override;
    app::AppContext build_context() override;
    app::PluginStart claim_single_instance(const app::InstanceMessage& start,
                                           std::function<void(app::InstanceMessage)> on_second_start,
                                           const app::EarlyLog& early_log) override;
    void register_deep_link_schemes(const std::vector<std::string>& schemes, const app::EarlyLog& early_log) override;
    void add_console_log_sink() override;
    std::shared_ptr<GlobalShortcuts> make_global_shortcuts() override;
    std::shared_ptr<Autostart> make_autostart(const app::AppContext& context) override;
    // Analytics deliveries are recorded ("analytics_sent" with the request body), never sent,
    // unless a service of the test's own is set.
    infra::analytics::ClientDeps analytics_deps() override;
    std::optional<std::string> analytics_host() override { return analytics_host_; }
    void set_analytics_host(std::optional<std::string> host) { analytics_host_ = std::move(host); }
    void add_engine_starters(core::engine::PlatformStarters& starters) override;
    util::Expected<std::shared_ptr<TrayIcon>> make_tray_icon() override;
    util::Status open_url(std::string_view url) override;
    ipc::PlatformQueries platform_queries(std::shared_ptr<const Paths> paths) override;
    std::unique_ptr<bridge::BrowserLauncher> browser_launcher() override;
    std::unique_ptr<bridge::BrowserLauncher> feedback_launcher() override;
    util::Status reveal_item_in_dir(const std::filesystem::path& path) override;
    bool notifications_enabled() override { return true; }
    util::Status notify(const std::string& title, const std::string& body) override;
    void show_file_dialog(const app::DialogRequest& request, DialogDone done) override;
    bool system_dark_theme() override;
    void watch_system_theme(std::function<void(bool dark)> on_change) override;
    util::Status relaunch(const app::InstanceMessage& start) override;
    void add_plugins(PluginRouter& router, app::Assembly& assembly) override;
    // Records "ready": the setup is done and the page's duties are in place.
    void on_ready() override;
    // The threads of the dialog answers are joined.
    void after_shutdown() override;

    // The control input's commands: the system's appearance flips; a tray menu item is clicked.
    void toggle_system_theme();
    void click_tray(const std::string& item_id);

private:
    std::filesystem::path data_dir_;
    std::shared_ptr<Recorder> recorder_;
    std::mutex mutex_;
    std::deque<std::optional<std::string>> dialog_answers_;
    std::vector<std::string> args_;
    bool dark_ = false;
    std::optional<std::string> analytics_host_;
    std::function<void(bool)> theme_watcher_;
    std::function<void(const std::string&)> tray_click_;
    std::mutex dialogs_mutex_;
    std::vector<std::unique_ptr<log::OwnedThread>> dialogs_;
    // DUNMORA_TEST_SECOND_START: its moment and message, and where the guard hands it in.
    std::optional<std::string> second_start_at_;
    app::InstanceMessage second_start_;
    std::function<void(app::InstanceMessage)> on_second_start_;
    void hand_in_second_start(const std::string& moment);
};

}  // namespace dunmora::desktop::testhost
