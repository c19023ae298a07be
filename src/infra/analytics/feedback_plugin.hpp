// The feedback commands of the analytics plugin: "open_feedback_window" and
// "submit_feedback". Both run off the thread that receives them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/plugin.hpp"
#include "infra/analytics/client.hpp"
#include "infra/analytics/feedback_records.hpp"
#include "ipc/invocation.hpp"
#include "util/expected.hpp"

namespace dunmora::infra::analytics {

struct FeedbackWindowSpec {
    std::string label;
    std::string url;  // the page's address
    std::string title;
    int width = 0;  // inner size in logical pixels
    int height = 0;
    bool resizable = false;
    bool maximizable = false;
    bool centered = true;
};

// The program's web windows, as far as the feedback window needs them. The calls may come
// from any thread; the implementation carries them to the UI thread.
class FeedbackWindows {
public:
    virtual ~FeedbackWindows() = default;
    // true when a window with the label exists and was asked to take the focus; false when
    // there is none; the error text when the request could not be made.
    virtual util::Expected<bool> focus(std::string_view label) = 0;
    // Opens a new window; fails (with the reason) when the label is taken.
    virtual util::Status create(const FeedbackWindowSpec& spec) = 0;
    // Closes the window with the label, so that the next show opens a new one; fails (with
    // the reason) when there is none that the program can close.
    virtual util::Status close(std::string_view label) = 0;
};

// Focuses the existing feedback window, or opens it with the page for the locale and theme.
util::Status show_feedback_window(FeedbackWindows& windows, std::optional<FeedbackWindowLocale> locale,
                                  std::optional<FeedbackWindowTheme> theme);

class FeedbackCommands {
public:
    // Runs `job` on a worker; false: the job was not taken. A job taken but not run before
    // the program's end is given up: `refused` runs in its place.
    using Spawn = std::function<bool(std::function<void()> job, std::function<void()> refused)>;
    using ClientSource = std::function<std::shared_ptr<TamoanalyticsClient>()>;

    FeedbackCommands(ClientSource client, std::shared_ptr<FeedbackWindows> windows, Spawn spawn)
        : client_(std::move(client)), windows_(std::move(windows)), spawn_(std::move(spawn)) {}

    // "open_feedback_window" and "submit_feedback"; false (nothing done) for any other name.
    // The reply comes from the worker that runs the command.
    bool invoke_feedback(std::string_view command, ipc::Invocation& call);

private:
    void run(ipc::Invocation& call, std::function<util::Expected<json::Value>()> job);

    ClientSource client_;
    std::shared_ptr<FeedbackWindows> windows_;
    Spawn spawn_;
};

// The plugin "tamoanalytics" with its feedback commands, for the bridge's plugin routing.
class FeedbackPlugin final : public desktop::Plugin {
public:
    explicit FeedbackPlugin(FeedbackCommands commands) : commands_(std::move(commands)) {}
    std::string_view name() const override { return kPluginName; }
    bool invoke(std::string_view command, ipc::Invocation& call) override {
        return commands_.invoke_feedback(command, call);
    }

private:
    FeedbackCommands commands_;
};

}  // namespace dunmora::infra::analytics
