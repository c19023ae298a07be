// The application context: the program's identity and the settings of its window "main" and
// of the plugins that take configuration. Fixed when the program is built.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dunmora::app {

struct WindowSettings {
    std::string label;
    bool create = true;
    std::string url;
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    bool visible = false;
    bool center = false;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::vector<WindowSettings> windows;
    std::vector<std::string> deep_link_schemes;
};

AppContext build_app_context();

// The stack of the thread start-up builds the context on.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace dunmora::app
