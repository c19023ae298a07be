/*
 * Plays the desktop for a test run: requests to the system become JSON lines, and answers come
 * from environment variables, a dialog list and fixed values. ScriptedPlatform hands out the small
 * classes of the unnamed namespace, which write to the same Recorder. Input goes the other way:
 * click_tray() and toggle_system_theme() write their line, then call the handler the program
 * registered. Handlers are copied under a mutex and called after its release, because they may
 * call back in. claim_single_instance() has to run before register_deep_link_schemes(), since it
 * reads the second start that either may hand in.
 */
#include "desktop/testhost/scripted_platform.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "app/context.hpp"
#include "desktop/updater/plugin.hpp"
#include "desktop/updater/scripted.hpp"
#include "json/emit.hpp"
#include "json/parse.hpp"
#include "log/sinks.hpp"
#include "infra/http/client.hpp"
#include "platform/overlay.hpp"

namespace dunmora::desktop::testhost {
namespace {

using json::Value;

// An unset variable and an empty one both give nullopt, so setting a switch to nothing turns it
// off. The text is copied because a later change of the environment may invalidate getenv's
// pointer.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Used for clicks from the control input and for the click at add, so both leave the same kind of
// line.
void record_tray_click(Recorder& recorder, const std::string& item_id) {
    Value v = Value::object();
    v["item"] = item_id;
    recorder.record("tray_clicked", std::move(v));
}

// The tray: the menu is recorded as its rows; a click comes from the host's control input,
// or (DUNMORA_TEST_TRAY_CLICK_AT_ADD) the moment the icon is added, while the start-up that adds
// it still runs.
class ScriptedTray final : public TrayIcon {
public:
    ScriptedTray(std::shared_ptr<Recorder> recorder, std::optional<std::string> click_at_add)
        : recorder_(std::move(recorder)), click_at_add_(std::move(click_at_add)) {}
    util::Status add(Menu, MenuClickHandler on_click) override {
        {
            // The handler is stored and the lock released before the click below: click() takes
            // the same mutex, which is not recursive, so calling it inside this block would
            // deadlock.
            std::lock_guard lock(mutex_);
            on_click_ = std::move(on_click);
            recorder_->record("tray_added");
        }
        if (click_at_add_) {
            // Recorded before the handler runs, so the lines that the handler causes come after
            // the click in the recording.
            record_tray_click(*recorder_, *click_at_add_);
            click(*click_at_add_);
        }
        return {};
    }
    void set_menu(Menu) override {}
    void click(const std::string& id) {
        // The handler is called on a copy without the lock, so it may use the tray again. Before
        // add() has run the copy is empty and the click does nothing.
        MenuClickHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = on_click_;
        }
        if (handler) handler(id);
    }

private:
    std::shared_ptr<Recorder> recorder_;
    const std::optional<std::string> click_at_add_;
    std::mutex mutex_;
    MenuClickHandler on_click_;
};

// Registration succeeds for whatever accelerator is given, and the handler is dropped, so a
// shortcut can be checked in the recording but never fires.
class ScriptedShortcuts final : public GlobalShortcuts {
public:
    explicit ScriptedShortcuts(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    util::Status register_shortcut(std::string_view accelerator, ShortcutHandler) override {
        Value v = Value::object();
        v["accelerator"] = std::string(accelerator);
        recorder_->record("hotkey_registered", std::move(v));
        return {};
    }
    util::Status unregister_all() override {
        recorder_->record("hotkeys_unregistered");
        return {};
    }

private:
    std::shared_ptr<Recorder> recorder_;
};

// The setting lives in memory only: it starts as off in each new object, and is_enabled() reports
// what the last enable() or disable() set.
class ScriptedAutostart final : public Autostart {
public:
    explicit ScriptedAutostart(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    util::Status enable() override { return set(true); }
    util::Status disable() override { return set(false); }
    util::Expected<bool> is_enabled() override {
        std::lock_guard lock(mutex_);
        return enabled_;
    }

private:
    util::Status set(bool on) {
        {
            // The lock covers the flag alone; the recorder has its own mutex, so the two are never
            // held together here.
            std::lock_guard lock(mutex_);
            enabled_ = on;
        }
        Value v = Value::object();
        v["enabled"] = on;
        recorder_->record("autostart", std::move(v));
        return {};
    }
    std::shared_ptr<Recorder> recorder_;
    std::mutex mutex_;
    bool enabled_ = false;
};

// A browser app window: every start of the browser is recorded with the window's label and
// the address it opens; the "process" keeps running until its window is closed
// ("window_closed") or the host ends, so a second show meanwhile only focuses it. The
// viewport its page reports is recorded as "window_viewport".
class ScriptedLauncher final : public bridge::BrowserLauncher {
public:
    ScriptedLauncher(std::shared_ptr<Recorder> recorder, std::string label)
        : recorder_(std::move(recorder)), label_(std::move(label)) {}
    // A made-up path, enough for the lookup to succeed; start_process() ignores the path it is
    // given.
    std::optional<std::filesystem::path> find_edge() override { return std::filesystem::path("/scripted/msedge"); }
    util::Status start_process(const std::filesystem::path&, const std::string& command_line,
                               const bridge::WindowShape& shape) override {
        // Nothing is launched. This flag is the whole "process": process_running() reads it and
        // close_windows() clears it.
        running_ = true;
        Value v = Value::object();
        v["label"] = label_;
        v["url"] = app_url(command_line);
        v["shape"] = Value{{"width", shape.width},         {"height", shape.height},
                           {"min_width", shape.min_width}, {"min_height", shape.min_height},
                           {"resizable", shape.resizable}, {"maximizable", shape.maximizable},
                           {"centered", shape.centered}};
        recorder_->record("window_opened", std::move(v));
        return {};
    }
    bool process_running() override { return running_; }
    bool bring_to_front() override {
        Value v = Value::object();
        v["label"] = label_;
        recorder_->record("window_focused", std::move(v));
        return true;
    }
    bool close_windows() override {
        // A second close, or one before the first start, returns false and records nothing, so
        // each "window_closed" line matches a window that was open.
        if (!running_) return false;
        running_ = false;
        Value v = Value::object();
        v["label"] = label_;
        recorder_->record("window_closed", std::move(v));
        return true;
    }
    // The window closes at once: nothing to wait for.
    bool wait_closed(std::chrono::milliseconds) override { return true; }
    void page_viewport(long width, long height) override {
        Value v = Value::object();
        v["label"] = label_;
        v["width"] = width;
        v["height"] = height;
        recorder_->record("window_viewport", std::move(v));
    }
    // Fails for every address, so a caller that falls back to the default browser gets an error
    // and no line is recorded.
    util::Status open_default_browser(const std::string&) override { return util::fail("no default browser here"); }

private:
    // The address of the command line's "--app=" argument (never quoted: it has no spaces).
    static std::string app_url(const std::string& command_line) {
        // The leading space makes the match begin at a new argument. In "x --app=abc --y" the
        // match is at 1, the value starts at 1 + 7 = 8 and the next space is at 11, so 3
        // characters, "abc", are returned.
        const auto at = command_line.find(" --app=");
        if (at == std::string::npos) return {};
        const auto start = at + 7;
        // When the argument is the last one, find gives npos; the length is then far too large and
        // substr cuts it at the end of the text.
        return command_line.substr(start, command_line.find(' ', start) - start);
    }

    std::shared_ptr<Recorder> recorder_;
    std::string label_;
    bool running_ = false;
};

// The overlay host: records every command the engine sends, on a thread of its own.
class RecordingOverlayHost final : public platform::OverlayWakeHook, public std::enable_shared_from_this<RecordingOverlayHost> {
public:
    RecordingOverlayHost(std::shared_ptr<Recorder> recorder, platform::OverlayHandle queue)
        : recorder_(std::move(recorder)), queue_(std::move(queue)) {}
    // Drains the queue and writes one "overlay" line for each command, in the order drain() gives
    // them. The function is noexcept, so an exception that got out would end the process; the
    // catch drops it together with the commands not yet recorded.
    void wake() noexcept override {
        try {
            for (const auto& command : queue_.drain()) {
                Value v = Value::object();
                v["command"] = platform::describe(command);
                recorder_->record("overlay", std::move(v));
            }
        } catch (...) {
        }
    }

private:
    std::shared_ptr<Recorder> recorder_;
    platform::OverlayHandle queue_;
};

class RecordingTransport final : public infra::http::HttpClient {
public:
    explicit RecordingTransport(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    // Events are recorded and answered 200. Feedback (a request that reads its answer) needs
    // a service that answers (DUNMORA_TEST_ANALYTICS_HOST); without one it fails.
    util::Expected<infra::http::Response> send(const infra::http::Request& request, infra::http::CancelSignal*,
                                               const infra::http::Progress&) override {
        // Checked first, so a request that wants its answer read leaves "analytics_unanswered" and
        // never an "analytics_sent" line.
        if (request.read_body) {
            recorder_->record("analytics_unanswered");
            return util::fail("no analytics service in this test host");
        }
        Value v = Value::object();
        v["body"] = request.body;
        recorder_->record("analytics_sent", std::move(v));
        infra::http::Response response;
        response.status = 200;
        return response;
    }

private:
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace

// The choice is made at the time of this call, so set_analytics_host() has to come earlier to have
// an effect. With a host set, the transport is left as ClientDeps has it by default.
infra::analytics::ClientDeps ScriptedPlatform::analytics_deps() {
    infra::analytics::ClientDeps deps;
    // A service of the test's own: everything goes to it over the real client.
    if (analytics_host_) return deps;
    deps.transport = std::make_shared<RecordingTransport>(recorder_);
    return deps;
}

// An earlier recording is emptied. Binary mode keeps each line end a single "\n" on Windows too.
// Without a file, or when it cannot be opened, the stream stays closed and record() writes
// nothing.
Recorder::Recorder(std::optional<std::filesystem::path> file) {
    if (file) out_.open(*file, std::ios::out | std::ios::trunc | std::ios::binary);
}

// Writes one line, such as {"kind":"ready"} for a call without fields. Fields that are not an
// object are replaced by an empty one. "kind" is set last, so it overwrites a field of that name.
// The text is built before the lock is taken, so lines of different threads stand in the order in
// which they got the lock.
void Recorder::record(std::string_view kind, Value fields) {
    if (!fields.is_object()) fields = Value::object();
    fields["kind"] = std::string(kind);
    const std::string line = json::to_compact_text(fields) + "\n";
    std::lock_guard lock(mutex_);
    if (!out_.is_open()) return;
    out_ << line;
    out_.flush();
}

ScriptedPlatform::ScriptedPlatform(std::filesystem::path data_dir, std::shared_ptr<Recorder> recorder,
                                   std::deque<std::optional<std::string>> dialog_answers, std::vector<std::string> args)
    : data_dir_(std::move(data_dir)),
      recorder_(std::move(recorder)),
      dialog_answers_(std::move(dialog_answers)),
      args_(std::move(args)) {}

// Each call builds a new object over the same three folders below data_dir_. It can be repeated,
// since create_directories leaves existing folders as they are; its errors are not reported.
std::shared_ptr<const Paths> ScriptedPlatform::paths() {
    auto paths = std::make_shared<FixedPaths>(data_dir_ / "roaming", data_dir_ / "local", data_dir_ / "temp");
    // The folders an installed program has after its first run.
    std::error_code ec;
    std::filesystem::create_directories(logs_dir(*paths), ec);
    std::filesystem::create_directories(data_dir_ / "temp", ec);
    return paths;
}

// The store lies directly in the data folder, not in "roaming" below it, so the given paths are
// ignored.
util::Expected<std::filesystem::path> ScriptedPlatform::store_dir(const Paths&) { return data_dir_; }

app::InstanceMessage ScriptedPlatform::start_message() {
    app::InstanceMessage m;
    m.args = args_;
    // With an error code, current_path does not throw: if the folder cannot be found, cwd becomes
    // an empty string and the start goes on.
    std::error_code ec;
    m.cwd = std::filesystem::current_path(ec).string();
    return m;
}

app::AppContext ScriptedPlatform::build_context() { return app::build_app_context(); }

// The guard's thread hands the message in while this start is at `moment`; the call returns
// once it has.
void ScriptedPlatform::hand_in_second_start(const std::string& moment) {
    // Without a script second_start_at_ is empty, and an empty optional differs from every moment,
    // so the call returns at once. With one, only the call whose name equals "at" goes on.
    if (second_start_at_ != moment || !on_second_start_) return;
    log::OwnedThread guard("dunmora-testhost-second-start", [this] { on_second_start_(second_start_); });
    guard.join_within(log::kThreadEndLimit);
    Value v = Value::object();
    v["at"] = moment;
    recorder_->record("second_start_handed_in", std::move(v));
}

// The claim always succeeds, so this start is never turned away as a second one. The callback is
// kept only when the variable holds a usable script; otherwise it is dropped and later moments do
// nothing.
app::PluginStart ScriptedPlatform::claim_single_instance(const app::InstanceMessage&,
                                                         std::function<void(app::InstanceMessage)> on_second_start,
                                                         const app::EarlyLog& early_log) {
    if (auto text = env_value("DUNMORA_TEST_SECOND_START")) {
        auto parsed = json::parse(*text);
        // The order of the tests matters: a failed parse has no value to look into, and only an
        // object can be indexed by name.
        if (parsed && parsed->is_object() && (*parsed)["at"].is_string() && (*parsed)["args"].is_array()) {
            second_start_at_ = (*parsed)["at"].get<std::string>();
            // Words that are not strings are skipped without a message: ["app", 5, "x"] gives the
            // two arguments "app" and "x".
            for (const auto& word : (*parsed)["args"])
                if (word.is_string()) second_start_.args.push_back(word.get<std::string>());
            on_second_start_ = std::move(on_second_start);
        } else {
            early_log(log::Level::Error, "DUNMORA_TEST_SECOND_START is not {\"at\": ..., \"args\": [...]}");
        }
    }
    // Has to follow the parsing above, which fills the moment, the message and the callback it
    // uses.
    hand_in_second_start("claim");
    return app::PluginStart::Started;
}

void ScriptedPlatform::register_deep_link_schemes(const std::vector<std::string>& schemes, const app::EarlyLog&) {
    // Comes before the loop, so what the handed-in start records stands ahead of the
    // "deep_link_scheme" lines.
    hand_in_second_start("plugin-chain");
    for (const auto& scheme : schemes) {
        Value v = Value::object();
        v["scheme"] = scheme;
        recorder_->record("deep_link_scheme", std::move(v));
    }
}

void ScriptedPlatform::add_console_log_sink() { log::add_stdout_sink(); }

// DUNMORA_TEST_NO_GLOBAL_SHORTCUTS: the desktop gives no service, as when the system's hotkey
// window cannot be made.
std::shared_ptr<GlobalShortcuts> ScriptedPlatform::make_global_shortcuts() {
    if (env_value("DUNMORA_TEST_NO_GLOBAL_SHORTCUTS")) return nullptr;
    return std::make_shared<ScriptedShortcuts>(recorder_);
}

std::shared_ptr<Autostart> ScriptedPlatform::make_autostart(const app::AppContext&) {
    return std::make_shared<ScriptedAutostart>(recorder_);
}

void ScriptedPlatform::add_engine_starters(core::engine::PlatformStarters& starters) {
    // One primary display of 1920 by 1080 with its corner at the origin, the same for every run,
    // so positions worked out from it can be compared with fixed numbers.
    starters.enumerate_displays = [] {
        platform::DisplayInfo d;
        d.id = "\\\\.\\DISPLAY1";
        d.frame = {0, 0, 1920, 1080};
        d.is_primary = true;
        return std::vector<platform::DisplayInfo>{d};
    };
    // The lambda holds its own reference to the recorder and not "this", so it does not depend on
    // how long the platform object lives.
    starters.spawn_overlay_host = [recorder = recorder_](core::engine::EngineSender) {
        platform::OverlayHandle queue;
        queue.attach_wake_hook(std::make_shared<RecordingOverlayHost>(recorder, queue));
        return queue;
    };
    // Focus tracking and the reveal hook do nothing, and the hook reports success: the engine
    // starts normally but gets no events from these two.
    starters.start_focus_tracking = [](core::engine::EngineSender, std::shared_ptr<core::engine::SharedDisplays>) {};
    starters.start_reveal_hook = [](core::engine::EngineSender, std::shared_ptr<core::engine::SharedRevealModifier>) {
        return util::Status{};
    };
}

util::Expected<std::shared_ptr<TrayIcon>> ScriptedPlatform::make_tray_icon() {
    auto tray = std::make_shared<ScriptedTray>(recorder_, env_value("DUNMORA_TEST_TRAY_CLICK_AT_ADD"));
    {
        std::lock_guard lock(mutex_);
        // The weak pointer leaves the tray's lifetime to the caller. Once the caller has let go of
        // the tray, click_tray() still writes its line but reaches no handler. A later
        // make_tray_icon() replaces this link, so clicks go to the newest tray.
        tray_click_ = [weak = std::weak_ptr<ScriptedTray>(tray)](const std::string& id) {
            if (auto t = weak.lock()) t->click(id);
        };
    }
    return std::shared_ptr<TrayIcon>(tray);
}

util::Status ScriptedPlatform::open_url(std::string_view url) {
    Value v = Value::object();
    v["url"] = std::string(url);
    recorder_->record("url_opened", std::move(v));
    return {};
}

ipc::PlatformQueries ScriptedPlatform::platform_queries(std::shared_ptr<const Paths>) {
    ipc::PlatformQueries q;
    q.collect_running_apps = [] { return std::vector<std::string>{"code", "explorer", "notepad"}; };
    // Every scripted program shows the same small picture (a 1x1 PNG); other names have none.
    q.get_app_icons = [](const std::vector<std::string>& names) {
        static constexpr const char* kIcon =
            "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
        std::map<std::string, std::optional<std::string>> icons;
        for (const auto& n : names) {
            const bool scripted = n == "code" || n == "explorer" || n == "notepad";
            icons[n] = scripted ? std::optional<std::string>(kIcon) : std::nullopt;
        }
        return icons;
    };
    return q;
}

std::unique_ptr<bridge::BrowserLauncher> ScriptedPlatform::browser_launcher() {
    return std::make_unique<ScriptedLauncher>(recorder_, "main");
}

// A separate object from the main window's launcher, with its own running flag, so closing one
// window does not end the other. The label tells their lines apart.
std::unique_ptr<bridge::BrowserLauncher> ScriptedPlatform::feedback_launcher() {
    return std::make_unique<ScriptedLauncher>(recorder_, "feedback-window");
}

util::Status ScriptedPlatform::reveal_item_in_dir(const std::filesystem::path& path) {
    Value v = Value::object();
    v["path"] = path.string();
    recorder_->record("item_revealed", std::move(v));
    return {};
}

util::Status ScriptedPlatform::notify(const std::string& title, const std::string& body) {
    Value v = Value::object();
    v["title"] = title;
    v["body"] = body;
    recorder_->record("notification", std::move(v));
    return {};
}

void ScriptedPlatform::show_file_dialog(const app::DialogRequest& request, DialogDone done) {
    std::optional<std::string> answer;
    // The answer is empty both for a scripted cancel and when the list has run out; this flag
    // tells the two apart for the callback.
    bool scripted = false;
    {
        std::lock_guard lock(mutex_);
        if (!dialog_answers_.empty()) {
            answer = dialog_answers_.front();
            dialog_answers_.pop_front();
            scripted = true;
        }
    }
    Value v = Value::object();
    v["dialog"] = request.save ? "save" : "open";
    v["title"] = request.title;
    v["default_path"] = request.default_path;
    Value filters = Value::array();
    for (const auto& f : request.filters) {
        Value filter = Value::object();
        filter["name"] = f.name;
        filter["extensions"] = f.extensions;
        filters.push_back(std::move(filter));
    }
    v["filters"] = std::move(filters);
    // A cancel and a used-up list look the same in the recording, as both write an empty value
    // here. The difference shows in what the callback receives.
    v["answer"] = answer ? Value(*answer) : Value();
    recorder_->record("dialog", std::move(v));
    // Answered from another thread, as a real dialog would be; the threads of the answers
    // given are joined at the next dialog and at the end.
    std::lock_guard lock(dialogs_mutex_);
    // Only threads that have ended are dropped; one whose callback is still running stays in the
    // list.
    std::erase_if(dialogs_, [](const std::unique_ptr<log::OwnedThread>& t) { return t->ended(); });
    // The callback gets one of three results: an error when no answer was left, an empty optional
    // for a cancel, or a list with the one scripted path.
    dialogs_.push_back(std::make_unique<log::OwnedThread>("dunmora-file-dialog", [done = std::move(done), answer, scripted] {
        if (!scripted) return done(util::fail("no scripted dialog answer left"));
        if (!answer) return done(std::optional<std::vector<std::string>>{});
        done(std::optional<std::vector<std::string>>{std::vector<std::string>{*answer}});
    }));
}

// Repeats the joining for an owner that never called after_shutdown(). After an earlier call the
// list is normally empty, and this does nothing.
ScriptedPlatform::~ScriptedPlatform() { after_shutdown(); }

void ScriptedPlatform::after_shutdown() {
    // The threads are moved out under the lock and joined without it. A callback that opens
    // another dialog needs dialogs_mutex_, so joining with the lock held would make each side wait
    // for the other.
    std::vector<std::unique_ptr<log::OwnedThread>> dialogs;
    {
        std::lock_guard lock(dialogs_mutex_);
        dialogs.swap(dialogs_);
    }
    for (auto& t : dialogs) t->join_within(log::kThreadEndLimit);
}

bool ScriptedPlatform::system_dark_theme() {
    std::lock_guard lock(mutex_);
    return dark_;
}

// There is one watcher, and a later call replaces it. It is not told the present theme, which
// system_dark_theme() gives.
void ScriptedPlatform::watch_system_theme(std::function<void(bool dark)> on_change) {
    std::lock_guard lock(mutex_);
    theme_watcher_ = std::move(on_change);
}

void ScriptedPlatform::toggle_system_theme() {
    // The new value and the watcher are copied under one lock, so they belong to the same flip.
    // The watcher runs after the release, as it may call system_dark_theme(), which takes the same
    // mutex. From the initial false, the first call passes true and the second false.
    std::function<void(bool)> watcher;
    bool dark;
    {
        std::lock_guard lock(mutex_);
        dark_ = !dark_;
        dark = dark_;
        watcher = theme_watcher_;
    }
    Value v = Value::object();
    v["dark"] = dark;
    recorder_->record("system_theme", std::move(v));
    if (watcher) watcher(dark);
}

void ScriptedPlatform::click_tray(const std::string& item_id) {
    std::function<void(const std::string&)> click;
    {
        std::lock_guard lock(mutex_);
        click = tray_click_;
    }
    // Written even when no tray has been made yet; the click then has no further effect.
    record_tray_click(*recorder_, item_id);
    if (click) click(item_id);
}

// No new process is started, and only the arguments are recorded, not the working folder.
util::Status ScriptedPlatform::relaunch(const app::InstanceMessage& start) {
    Value v = Value::object();
    v["args"] = start.args;
    recorder_->record("restart", std::move(v));
    return {};
}

void ScriptedPlatform::add_plugins(PluginRouter& router, app::Assembly& assembly) {
    // The updater against the address and key the test gives; installers are recorded, and
    // the end that lets an installer replace the program is this host's clean stop.
    auto record = [recorder = recorder_](Value r) {
        std::string kind = r.contains("kind") && r["kind"].is_string() ? r["kind"].get<std::string>() : "updater";
        r.erase("kind");
        recorder->record(kind, std::move(r));
    };
    updater::PluginOptions options;
    options.updater = updater::make_scripted_updater(env_value, std::move(record));
    // Here exit is the requester obtained from the assembly, not the C library function: calling
    // it asks for a stop with code 0, and the line before it is already flushed.
    options.end_program = [recorder = recorder_, exit = assembly.exit_requester()] {
        recorder->record("updater_end_program");
        exit(0);
    };
    auto plugin = updater::make_plugin(std::move(options));
    // The stopper takes its copy of the plugin before the next line moves it into the router; in
    // the other order it would capture an emptied pointer.
    assembly.add_stopper([plugin] { plugin->stop(); });
    router.add(std::move(plugin));
}

void ScriptedPlatform::on_ready() { recorder_->record("ready"); }

}  // namespace dunmora::desktop::testhost
