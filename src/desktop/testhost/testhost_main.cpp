// dunmora_testhost: the program's real configuration, store, engine, IPC commands, plugin
// gate and bridge, with the desktop played by a script (scripted_platform.hpp). The settings
// front end's browser tests drive it. It ends cleanly on SIGTERM or SIGINT.
//
// Control input (standard input, one command a line):
//   tray ITEM_ID   a click on the tray menu item (e.g. "tray tray/export-logs")
//   theme          the system's light/dark setting flips
//   emit EVENT [PAYLOAD]  an event as the engine sends it (payload JSON, null when left out)
//   feedback [LOCALE [THEME]]  the program opens (or focuses) the feedback window; the result
//                  is recorded ("feedback_window" with "ok" and, on a failure, "error")
//   pages          the pages of window "main" connected now, recorded ("pages" with "main")
//                  by the UI thread, which also decides whether one is there for an event
// Every command is written to the log first ("control: ...").
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/assembly.hpp"
#include "app/assembly_parts.hpp"
#include "desktop/testhost/scripted_platform.hpp"
#include "json/parse.hpp"
#include "log/log.hpp"
#include "log/owned_thread.hpp"
#include "util/text.hpp"

namespace {

using namespace dunmora;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::deque<std::optional<std::string>> dialog_script() {
    std::deque<std::optional<std::string>> answers;
    auto file = env("DUNMORA_TEST_DIALOG_SCRIPT");
    if (!file) return answers;
    std::ifstream in(*file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) {
        std::fprintf(stderr, "dunmora_testhost: DUNMORA_TEST_DIALOG_SCRIPT is not a JSON list\n");
        std::exit(2);
    }
    for (const auto& a : *parsed) {
        if (a.is_string()) answers.emplace_back(a.get<std::string>());
        else if (a.is_null()) answers.emplace_back(std::nullopt);
        else {
            std::fprintf(stderr, "dunmora_testhost: a dialog answer is a path or null\n");
            std::exit(2);
        }
    }
    return answers;
}

// The next control line of standard input (without its end of line) into `line`; false at
// the end of the input or once `wake` is readable (the program ends).
bool read_control_line(int wake, std::string& line) {
    static std::string pending;
    for (;;) {
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents) return false;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (pending.empty()) return false;
            line.swap(pending);
            pending.clear();
            return true;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto data_dir = env("DUNMORA_TEST_DATA_DIR");
    if (!data_dir) {
        std::fprintf(stderr, "dunmora_testhost: DUNMORA_TEST_DATA_DIR is required\n");
        return 2;
    }
    std::filesystem::create_directories(*data_dir);
    auto record_file = env("DUNMORA_TEST_RECORD_FILE");
    auto recorder = std::make_shared<desktop::testhost::Recorder>(
        record_file ? std::optional<std::filesystem::path>(*record_file) : std::nullopt);
    std::vector<std::string> args(argv, argv + argc);

    // SIGTERM and SIGINT are taken by a thread of their own; every other thread blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    desktop::testhost::ScriptedPlatform platform(*data_dir, recorder, dialog_script(), args);
    platform.set_analytics_host(env("DUNMORA_TEST_ANALYTICS_HOST"));
    app::Assembly assembly(platform);

    // The helper threads are ours to end: the signal thread is woken by a signal of its own
    // once the program ends, the control thread by its wake pipe.
    std::atomic<bool> ending{false};
    int wake[2] = {-1, -1};
    if (pipe(wake) != 0) {
        std::fprintf(stderr, "dunmora_testhost: no pipe for the control thread\n");
        return 2;
    }
    log::OwnedThread signal_thread("dunmora-testhost-signals", [&assembly, &ending, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        if (!ending) assembly.request_exit(0);
    });
    log::OwnedThread control_thread("dunmora-testhost-control", [&platform, &assembly, recorder, read_end = wake[0]] {
        for (std::string line; read_control_line(read_end, line);) {
            if (line.empty()) continue;
            log::info("dunmora_testhost", "control: " + line);
            if (line.rfind("emit ", 0) == 0) {
                const std::string rest = line.substr(5);
                const auto space = rest.find(' ');
                assembly.emit_event(rest.substr(0, space), space == std::string::npos ? "null" : rest.substr(space + 1));
            } else if (line.rfind("tray ", 0) == 0) platform.click_tray(line.substr(5));
            else if (line == "theme") platform.toggle_system_theme();
            else if (line == "pages") {
                app::Assembly::Parts& parts = assembly.parts();
                parts.ui->post([&parts, recorder] {
                    json::Value v = json::Value::object();
                    v["main"] = parts.bridge ? parts.bridge->ipc_clients("main") : 0;
                    recorder->record("pages", std::move(v));
                });
            }
            else if (line == "feedback" || line.rfind("feedback ", 0) == 0) {
                std::vector<std::string> words;
                for (std::size_t at = 8; at < line.size();) {
                    const auto start = line.find_first_not_of(' ', at);
                    if (start == std::string::npos) break;
                    const auto end = line.find(' ', start);
                    words.push_back(line.substr(start, end - start));
                    at = end == std::string::npos ? line.size() : end;
                }
                auto opened = assembly.open_feedback_window(
                    words.size() > 0 ? std::optional<std::string>(words[0]) : std::nullopt,
                    words.size() > 1 ? std::optional<std::string>(words[1]) : std::nullopt);
                json::Value v = json::Value::object();
                v["ok"] = static_cast<bool>(opened);
                if (!opened) v["error"] = opened.error();
                recorder->record("feedback_window", std::move(v));
            }
            else std::fprintf(stderr, "dunmora_testhost: unknown control command\n");
        }
    });

    const int code = assembly.run([](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::_Exit(101);
    });
    recorder->record("exited");
    ending = true;
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    (void)!write(wake[1], "", 1);
    signal_thread.join_within(log::kThreadEndLimit);
    control_thread.join_within(log::kThreadEndLimit);
    // A helper thread let go after its bound may still hold references: end without static
    // destructors.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
