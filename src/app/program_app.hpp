// The application handle the engine and the other parts hold: events go to the web windows
// once a window host is attached, window "main" is looked up there, and an exit request
// ends the UI loop after the program's exit handling (on the UI thread).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/ui_thread.hpp"
#include "util/expected.hpp"

namespace dunmora::app {

class ProgramApp final : public desktop::AppHandle {
public:
    using EventSink = std::function<util::Status(std::string_view event, std::string payload_json)>;
    using WindowLookup = std::function<std::shared_ptr<desktop::AppWindow>(std::string_view label)>;

    // `on_exit_request` runs on the UI thread for every exit request that reaches it, before
    // the loop ends; it cannot stop the exit.
    ProgramApp(std::shared_ptr<desktop::UiThread> ui, std::function<void()> on_exit_request)
        : ui_(std::move(ui)), on_exit_request_(std::move(on_exit_request)) {}

    // Without a sink, events have no window to go to and are dropped. Returns once no call
    // of the previous sink is running: detaching the sink makes its target safe to destroy.
    // Not to be called from within the sink.
    void set_event_sink(EventSink sink);
    void set_window_lookup(WindowLookup lookup);

    util::Status emit(std::string_view event, std::string payload_json) override;
    std::shared_ptr<desktop::AppWindow> get_window(std::string_view label) override;
    void request_exit(int code) override;

    const std::shared_ptr<desktop::UiThread>& ui() const { return ui_; }

private:
    std::shared_ptr<desktop::UiThread> ui_;
    std::function<void()> on_exit_request_;
    std::mutex mutex_;
    std::shared_mutex sink_mutex_;
    EventSink sink_;
    WindowLookup lookup_;
};

}  // namespace dunmora::app
