#include "app/program_app.hpp"

#include "log/panic.hpp"

namespace dunmora::app {

void ProgramApp::set_event_sink(EventSink sink) {
    // Waits for the events being delivered: once this returns, the old sink is never called.
    std::unique_lock lock(sink_mutex_);
    sink_ = std::move(sink);
}

void ProgramApp::set_window_lookup(WindowLookup lookup) {
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
}

util::Status ProgramApp::emit(std::string_view event, std::string payload_json) {
    std::shared_lock lock(sink_mutex_);
    if (!sink_) return {};
    return sink_(event, std::move(payload_json));
}

std::shared_ptr<desktop::AppWindow> ProgramApp::get_window(std::string_view label) {
    WindowLookup lookup;
    {
        std::lock_guard lock(mutex_);
        lookup = lookup_;
    }
    return lookup ? lookup(label) : nullptr;
}

void ProgramApp::request_exit(int code) {
    auto ui = ui_;
    ui->post([ui, code, handler = on_exit_request_] {
        if (ui->exit_requested()) return;
        // The exit goes ahead whatever the handler does: a fault of it is reported, never
        // left to keep the program running without a way to end it.
        if (handler) log::run_guarded("main", handler);
        ui->request_exit(code);
    });
}

}  // namespace dunmora::app
