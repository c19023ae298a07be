// What the engine and other portable parts need of the desktop application: events to the
// web windows, the settings window, and the application's exit. The shell implements it on
// top of its framework; tests use a recording fake.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual util::Status show() = 0;
    virtual util::Status set_focus() = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends an event to every window; the payload is JSON text.
    virtual util::Status emit(std::string_view event, std::string payload_json) = 0;
    // The window with this label, or nothing when there is none.
    virtual std::shared_ptr<AppWindow> get_window(std::string_view label) = 0;
    // Asks the framework to end the application; its exit handling follows on the UI thread.
    virtual void request_exit(int code) = 0;
};

}  // namespace dunmora::desktop
