// dunmora.exe: the Win32 services the program's assembly (app/assembly.hpp) takes, and the
// start through it.
#include "desktop/windows/program.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "app/assembly.hpp"
#include "app/context.hpp"
#include "desktop/paths.hpp"
#include "desktop/updater/plugin.hpp"
#include "desktop/windows/autostart.hpp"
#include "desktop/windows/browser_launcher.hpp"
#include "desktop/windows/error_text.hpp"
#include "desktop/windows/global_shortcuts.hpp"
#include "desktop/windows/plugin_services.hpp"
#include "desktop/windows/single_instance.hpp"
#include "desktop/windows/tray_icon.hpp"
#include "desktop/windows/url_scheme.hpp"
#include "infra/icon_cache.hpp"
#include "log/panic.hpp"
#include "log/sinks.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/icon.hpp"
#include "platform/windows/input_starters.hpp"
#include "platform/windows/overlay_host.hpp"
#include "platform/windows/stack.hpp"
#include "platform/windows/starters.hpp"
#include "util/stack_trim.hpp"

namespace dunmora::desktop::windows {

namespace {

std::string utf8(const std::wstring& w) { return utf16_to_utf8(w.c_str(), static_cast<int>(w.size())); }

[[noreturn]] void fatal(const std::string& message) {
    try {
        log::panic(message);
    } catch (...) {
        log::report_panic(std::current_exception(), "main");
    }
    ExitProcess(101);
}

// --- the application context on its own large stack --------------------------------------

DWORD WINAPI context_thread(void* out) noexcept {
    try {
        *static_cast<app::AppContext*>(out) = app::build_app_context();
        // Wine frees a thread's stack only when a later thread ends: give back what the build
        // touched now, so the stack does not stay resident until then.
        util::trim_current_stack();
        return 0;
    } catch (...) {
        return 1;
    }
}

app::AppContext create_context() {
    app::AppContext context;
    HANDLE thread = CreateThread(nullptr, app::kContextThreadStack, &context_thread, &context,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) fatal("unable to create thread with 8MiB stack");
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    if (code != 0) {
        const char line[] = "the generated context panicked during its creation\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
        ExitProcess(101);
    }
    return context;
}

util::Status shell_open(const std::wstring& file, const std::wstring& parameters) {
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL));
    if (r <= 32) return util::fail(fmt::format("ShellExecuteW failed ({})", static_cast<long long>(r)));
    return {};
}

class WindowsPlatform final : public app::AssemblyPlatform {
public:
    std::shared_ptr<const Paths> paths() override { return system_paths(); }
    app::InstanceMessage start_message() override { return current_start_message(); }
    app::AppContext build_context() override { return create_context(); }

    app::PluginStart claim_single_instance(const app::InstanceMessage& start,
                                           std::function<void(app::InstanceMessage)> on_second_start,
                                           const app::EarlyLog& early_log) override {
        auto claimed = SingleInstance::claim();
        if (!claimed) {
            // Without the guard this start runs on its own; the failure goes to the log.
            early_log(log::Level::Error, "single instance unavailable: " + claimed.error());
            return app::PluginStart::Started;
        }
        instance_ = std::move(*claimed);
        if (!instance_->is_first()) {
            if (auto s = instance_->forward(start); !s) {
                const std::string line = "dunmora: arguments not handed to the running instance: " + s.error() + "\n";
                DWORD written = 0;
                WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            }
            return app::PluginStart::EndProcess;
        }
        if (auto served = instance_->serve(std::move(on_second_start)); !served)
            early_log(log::Level::Error, "single instance pipe unavailable: " + served.error());
        return app::PluginStart::Started;
    }

    void register_deep_link_schemes(const std::vector<std::string>& schemes, const app::EarlyLog& early_log) override {
        for (const auto& scheme : schemes)
            if (auto s = register_url_scheme(scheme, current_exe_path_wide()); !s)
                early_log(log::Level::Warn, fmt::format("deep link scheme \"{}\" not registered: {}", scheme, s.error()));
    }

    void add_console_log_sink() override { log::add_stdout_sink(); }

    std::shared_ptr<GlobalShortcuts> make_global_shortcuts() override {
        auto s = HotkeyWindow::create();
        if (s) return *s;
        log::error(app::kLogTarget, "global shortcuts unavailable: " + s.error());
        return nullptr;
    }

    std::shared_ptr<Autostart> make_autostart(const app::AppContext& context) override {
        return std::make_shared<RunKeyAutostart>(context.product_name, utf8(current_exe_path_wide()));
    }

    void add_engine_starters(core::engine::PlatformStarters& starters) override {
        platform::windows::add_overlay_starters(starters);
        platform::windows::add_input_starters(starters);
    }

    util::Expected<std::shared_ptr<TrayIcon>> make_tray_icon() override {
        auto icon = NotifyTray::create(platform::windows::load_app_icon_small());
        if (!icon) return icon.take_error();
        tray_ = *icon;
        return std::shared_ptr<TrayIcon>(*icon);
    }

    util::Status open_url(std::string_view url) override { return shell_open(utf8_to_utf16(url), {}); }

    ipc::PlatformQueries platform_queries(std::shared_ptr<const Paths> paths) override {
        ipc::PlatformQueries q;
        q.collect_running_apps = [] { return platform::windows::collect_running_apps(); };
        q.get_app_icons = [paths](const std::vector<std::string>& names) {
            return infra::get_app_icons_task(*paths, names, platform::windows::system_app_icons());
        };
        return q;
    }

    std::unique_ptr<bridge::BrowserLauncher> browser_launcher() override { return make_browser_launcher(); }

    util::Status reveal_item_in_dir(const std::filesystem::path& path) override { return reveal_in_explorer(path); }

    // Windows decides itself whether the program's notifications show (its settings).
    bool notifications_enabled() override { return true; }
    util::Status notify(const std::string& title, const std::string& body) override {
        if (!tray_) return util::fail("no notification-area icon");
        return tray_->show_notification(title, body);
    }

    void show_file_dialog(const app::DialogRequest& request, DialogDone done) override {
        show_file_dialog_async(request, std::move(done));
    }

    bool system_dark_theme() override { return apps_use_dark_theme(); }
    void watch_system_theme(std::function<void(bool dark)> on_change) override {
        theme_watch_ = watch_apps_theme(std::move(on_change));
    }

    util::Status relaunch(const app::InstanceMessage& start) override { return start_program(start); }

    // The plugins of the Win32 side. The updater: this build's address and key, WinHTTP, and
    // the program's clean exit once an installer has started (so that it can replace us).
    void add_plugins(PluginRouter& router, app::Assembly& assembly) override {
        updater::PluginOptions options;
        options.updater = updater::make_system_updater();
        // The installation's thread may be let go at the end and outlive the assembly.
        options.end_program = [exit = assembly.exit_requester()] { exit(0); };
        auto plugin = updater::make_plugin(std::move(options));
        assembly.add_stopper([plugin] { plugin->stop(); });
        router.add(std::move(plugin));
        // The engine's input threads (focus tracking, reveal hook) end with the emitters.
        assembly.add_stopper([] { (void)platform::windows::stop_input_threads(); });
        // An open file dialog is closed while the bridge still takes its command's reply.
        assembly.add_stopper([] { (void)close_file_dialogs(); });
    }

    void after_shutdown() override {
        // The engine has ended: its overlay host goes, with the overlays.
        (void)platform::windows::stop_overlay_hosts();
        theme_watch_.reset();
        tray_.reset();
        // Let go of the guard, so that a restarted program is the first start.
        instance_.reset();
    }

private:
    std::unique_ptr<SingleInstance> instance_;
    std::shared_ptr<NotifyTray> tray_;
    std::unique_ptr<ThemeWatch> theme_watch_;
};

}  // namespace

void run() {
    util::set_stack_trimmer(&platform::windows::trim_thread_stack);
    WindowsPlatform platform;
    app::Assembly assembly(platform);
    (void)assembly.run([](const std::string& message) { fatal(message); });
}

}  // namespace dunmora::desktop::windows
