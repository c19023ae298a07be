// Looking up the arguments of an IPC call, with the error texts the front end sees.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::ipc {

// What an IPC call carries: JSON arguments (an object keyed by argument name) or raw bytes.
struct RawBytes {
    std::string bytes;
};
using Payload = std::variant<json::Value, RawBytes>;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The argument `key` of `command`, or the detail text of why it is not there
// ("command c missing required key k", "... used a bytes payload").
util::Expected<const json::Value*> find_arg(std::string_view command, const Payload& payload, std::string_view key);

}  // namespace dunmora::ipc
