// The window plugin's close: which window a page's call closes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/plugins.hpp"

namespace dunmora::app {
namespace {

// The feedback window's page closes its own window; no page closes another, and window
// "main" is its user's to close.
TEST(WindowClose, OnlyTheFeedbackWindowClosesAndOnlyItself) {
    struct Case {
        const char* caller;
        std::optional<json::Value> label;
        std::string answer;  // the window closed, or "error: " and the text
    };
    const Case cases[] = {
        {"feedback-window", json::Value("feedback-window"), "feedback-window"},
        {"feedback-window", std::nullopt, "feedback-window"},
        {"feedback-window", json::Value("main"), "error: window `feedback-window` may close only itself, not window `main`"},
        {"feedback-window", json::Value(""), "error: window `feedback-window` may close only itself, not window ``"},
        {"feedback-window", json::Value(7),
         "error: invalid args `label` for command `plugin:window|close`: invalid type: number, expected a string"},
        {"main", json::Value("main"), "error: window `main` cannot be closed by its page"},
        {"main", json::Value("feedback-window"), "error: window `main` cannot be closed by its page"},
        {"", json::Value("feedback-window"), "error: only a window's own page can close it"},
    };
    for (const auto& c : cases) {
        auto target = window_close_target(c.caller, c.label ? &*c.label : nullptr);
        EXPECT_EQ(target ? *target : "error: " + target.error(), c.answer)
            << c.caller << " / " << (c.label ? c.label->dump() : "none");
    }
}

}  // namespace
}  // namespace dunmora::app
