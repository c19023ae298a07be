// The engine channel and its messages.
#pragma once

#include <vector>

#include "config/config_op.hpp"
#include "config/types.hpp"
#include "core/engine/types.hpp"
#include "platform/display.hpp"
#include "platform/focus.hpp"
#include "util/channel.hpp"
#include "util/expected.hpp"

namespace dunmora::core::engine {

using ApplyOpResult = util::Expected<config::ConfigOpOutcome>;

namespace message {
struct FocusEvent {
    platform::FocusEvent event;
};
// The whole list of displays: it replaces the shared list and is not merged into it.
struct DisplaysChanged {
    std::vector<platform::DisplayInfo> displays;
};
// Has no reply, so the sender learns only whether the message was queued.
struct Command {
    EngineCommand command;
};
struct GetConfig {
    util::OneshotSender<config::AppConfig> reply;
};
// An error in the reply means the edit was not applied; a failed save is no such error and travels
// inside the outcome as save_error.
struct ApplyOp {
    util::OneshotSender<ApplyOpResult> reply;
    config::ConfigOp op;
};
}  // namespace message

using EngineMessage = std::variant<message::FocusEvent, message::DisplaysChanged, message::Command,
                                   message::GetConfig, message::ApplyOp>;

using EngineSender = util::Sender<EngineMessage>;
using EngineReceiver = util::Receiver<EngineMessage>;

}  // namespace dunmora::core::engine
