/*
 * Carries out the two feedback commands. invoke_feedback reads the arguments on the calling thread
 * and answers reading errors there; the window or network work goes through run, which hands it to
 * the spawner and sends the job's result as the reply. Jobs hold shared pointers to the windows or
 * the client, so these stay alive until the work is done.
 */
#include "infra/analytics/feedback_plugin.hpp"

#include "infra/analytics/feedback_page.hpp"
#include "log/panic.hpp"

namespace dunmora::infra::analytics {

// A window that is already open is only focused, and the locale and theme asked for are not
// applied to it. Focus is tried first because create fails when the label is taken.
util::Status show_feedback_window(FeedbackWindows& windows, std::optional<FeedbackWindowLocale> locale,
                                  std::optional<FeedbackWindowTheme> theme) {
    auto focused = windows.focus(kFeedbackWindowLabel);
    if (!focused) return focused.take_error();
    if (*focused) return {};
    const auto l = locale.value_or(FeedbackWindowLocale::En);
    const auto t = theme.value_or(FeedbackWindowTheme::Light);
    const std::string address = feedback_page_address(l, t);
    auto url = parse_absolute_url(address);
    if (!url) return util::fail("failed to parse feedback url: " + url.error());
    FeedbackWindowSpec spec;
    spec.label = kFeedbackWindowLabel;
    spec.url = url->text;
    spec.title = feedback_window_title(l);
    spec.width = kFeedbackWindowWidth;
    spec.height = kFeedbackWindowHeight;
    spec.resizable = false;
    spec.maximizable = false;
    spec.centered = true;
    if (auto created = windows.create(spec); !created)
        return util::fail("failed to build feedback window: " + created.error());
    return {};
}

void FeedbackCommands::run(ipc::Invocation& call, std::function<util::Expected<json::Value>()> job) {
    // Shared because the task and the refusal both need the one reply, and std::function requires
    // its targets to be copyable.
    auto reply = std::make_shared<ipc::Reply>(std::move(call.reply));
    // A job that throws answers as the bridge answers a command that throws.
    auto task = [reply, job = std::move(job), command = call.command] {
        util::Expected<json::Value> answer = json::Value(nullptr);
        try {
            answer = job();
        } catch (...) {
            const auto text = log::describe_exception(std::current_exception()).message.value_or("unknown failure");
            answer = util::fail(ipc::failed_text(command, text));
        }
        // Sent outside the try block, so an exception from the reply itself does not lead to a
        // second answer.
        if (*reply) (*reply)(std::move(answer));
    };
    auto refused = [reply] {
        if (*reply) (*reply)(util::fail(ipc::kShuttingDownText));
    };
    // A missing spawner or a job not taken is refused here at once. A spawner that returns false
    // must therefore not have run either function, or the call would be answered twice.
    if (!spawn_ || !spawn_(task, refused)) refused();
}

// True means that the command was recognised and dealt with, even when the answer is an error.
bool FeedbackCommands::invoke_feedback(std::string_view command, ipc::Invocation& call) {
    if (command == kOpenFeedbackWindow) {
        auto options = read_options_arg(call.args);
        if (!options) {
            if (call.reply) call.reply(options.take_error());
            return true;
        }
        auto windows = windows_;
        run(call, [windows, options = std::move(options).value()]() -> util::Expected<json::Value> {
            if (!windows) return util::fail("failed to build feedback window: no windows");
            auto shown = show_feedback_window(*windows, options ? options->locale : std::nullopt,
                                              options ? options->theme : std::nullopt);
            if (!shown) return shown.take_error();
            return json::Value(nullptr);
        });
        return true;
    }
    if (command == kSubmitFeedback) {
        auto client = client_ ? client_() : nullptr;
        if (!client) {
            if (call.reply) call.reply(util::fail("state not managed for field `client` on command `submit_feedback`"));
            return true;
        }
        auto payload = read_payload_arg(call.args);
        if (!payload) {
            if (call.reply) call.reply(payload.take_error());
            return true;
        }
        call.args = json::Value(nullptr);  // the pictures' Base64 lives on in the payload only
        // The job's captures are const and std::function may copy them; behind a pointer the
        // payload can still be moved out, and copying the job does not copy the pictures. The move
        // also means that the job can run only once.
        auto shared = std::make_shared<FeedbackPayload>(std::move(payload).value());
        run(call, [client, shared]() -> util::Expected<json::Value> {
            auto response = client->submit_feedback(std::move(*shared));
            if (!response) return response.take_error();
            return feedback_response_value(*response);
        });
        return true;
    }
    return false;
}

}  // namespace dunmora::infra::analytics
