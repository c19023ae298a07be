/*
 * Turns command-line words and deep links into engine commands. A later start's arguments and a
 * deep-link event's JSON payload are each parsed into actions, which meet in one dispatch step
 * that maps and sends them in order. Nothing is kept between calls.
 */
#include "app/external.hpp"

#include <type_traits>
#include <variant>

#include "app/url.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "util/text.hpp"

namespace dunmora::app {

namespace engine = core::engine;

engine::EngineCommand engine_command(const ExternalAction& action) {
    return std::visit(
        [](const auto& a) -> engine::EngineCommand {
            using T = std::decay_t<decltype(a)>;
            // The last branch takes whatever alternative is left and reads its name, so a new
            // action without that member fails to compile here.
            if constexpr (std::is_same_v<T, external::On>) return engine::cmd::SetEnabled{true};
            else if constexpr (std::is_same_v<T, external::Off>) return engine::cmd::SetEnabled{false};
            else if constexpr (std::is_same_v<T, external::Toggle>) return engine::cmd::Toggle{};
            else if constexpr (std::is_same_v<T, external::SetIntensity>) return engine::cmd::SetIntensity{a.value};
            else return engine::cmd::ActivateProfileByName{a.name};
        },
        action);
}

// A command that could not be sent is left out of the count but does not stop the ones after it.
std::size_t dispatch_external_actions(const engine::EngineHandle& engine, std::vector<ExternalAction> actions) {
    std::size_t sent = 0;
    for (auto& action : actions)
        if (engine.send_command(engine_command(action))) ++sent;
    return sent;
}

// Without the empty check, begin() + 1 would step past the end.
std::vector<std::string> program_words(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    return {args.begin() + 1, args.end()};
}

std::vector<std::string> deep_link_words(const std::vector<std::string>& words) {
    const std::string_view scheme = kDeepLinkScheme;
    std::vector<std::string> out;
    for (const auto& w : words) {
        const std::string_view text = util::trim_unicode(w);
        // The strict size test keeps the index of the colon in range. Case and surrounding spaces
        // are ignored for the match, yet the word is passed on untrimmed.
        if (text.size() > scheme.size() && text[scheme.size()] == ':' &&
            util::equals_ignore_ascii_case(text.substr(0, scheme.size()), scheme))
            out.push_back(w);
    }
    return out;
}

std::string deep_link_event_payload(const std::vector<std::string>& links) {
    json::Value array = json::Value::array();
    for (const auto& l : links) array.push_back(l);
    return json::to_compact_text(array);
}

// One entry that is not a string or not a valid URL voids the whole list: of three links with a
// number second, none acts. A valid URL that parses to no action is merely skipped.
std::vector<ExternalAction> deep_link_event_actions(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> urls;
    for (const auto& entry : *parsed) {
        if (!entry.is_string()) return {};
        auto url = serialize_url(entry.get<std::string>());
        if (!url) return {};
        urls.push_back(std::move(*url));
    }
    std::vector<ExternalAction> actions;
    for (const auto& url : urls)
        if (auto action = parse_deep_link(url)) actions.push_back(std::move(*action));
    return actions;
}

void on_deep_link_event(const engine::EngineHandle& engine, std::string_view payload) {
    auto actions = deep_link_event_actions(payload);
    if (!actions.empty()) dispatch_external_actions(engine, std::move(actions));
}

void on_second_instance(const std::optional<engine::EngineHandle>& engine, const std::vector<std::string>& args,
                        std::string_view /*working_directory*/) {
    auto actions = parse_cli_actions(program_words(args));
    // With no engine yet, the parsed actions are dropped, not queued.
    if (!actions.empty() && engine) dispatch_external_actions(*engine, std::move(actions));
}

}  // namespace dunmora::app
