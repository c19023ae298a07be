// Command-line words and "dunmora://" links as engine commands: the program's own command
// line at start-up, the arguments a later start hands over, and the deep-link event.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/handle.hpp"
#include "core/engine/types.hpp"
#include "app/external_actions.hpp"

namespace dunmora::app {

// The link scheme the program answers to.
inline constexpr const char* kDeepLinkScheme = "dunmora";

// The engine command an action stands for.
core::engine::EngineCommand engine_command(const ExternalAction& action);

// Sends each action's command in list order without waiting; a failed send (engine gone)
// is skipped and the next one still goes. Returns how many were sent.
std::size_t dispatch_external_actions(const core::engine::EngineHandle& engine, std::vector<ExternalAction> actions);

// The arguments without the first one (the program path).
std::vector<std::string> program_words(const std::vector<std::string>& args);

// The words that are links of the program's scheme (the scheme compared without regard to
// case, as the system does), in order.
std::vector<std::string> deep_link_words(const std::vector<std::string>& words);

// The payload of the deep-link event: a JSON array of the link texts.
std::string deep_link_event_payload(const std::vector<std::string>& links);

// The actions of a deep-link event payload: every entry must be a text that is a valid URL,
// otherwise the whole event gives none; each URL's serialized form goes to parse_deep_link.
std::vector<ExternalAction> deep_link_event_actions(std::string_view payload);

// The deep-link event's listener: performs the payload's actions.
void on_deep_link_event(const core::engine::EngineHandle& engine, std::string_view payload);

// A later start's arguments, the program path first: its words are performed when the
// engine handle is there (dropped silently before it is registered); the working folder is
// not used. Links among the words are left to the deep-link event.
void on_second_instance(const std::optional<core::engine::EngineHandle>& engine, const std::vector<std::string>& args,
                        std::string_view working_directory);

}  // namespace dunmora::app
