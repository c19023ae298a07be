/*
 * Finds a call's argument by key and words the failures; find_arg gives only the detail, which
 * read_arg in commands.cpp wraps with invalid_args.
 */
#include "ipc/args.hpp"

#include <fmt/format.h>

namespace dunmora::ipc {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

util::Expected<const json::Value*> find_arg(std::string_view command, const Payload& payload, std::string_view key) {
    const auto* args = std::get_if<json::Value>(&payload);
    if (!args)
        return util::fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
    if (args->is_object()) {
        // The pointer leads into payload, so it holds only while payload lives unchanged. JSON
        // that is not an object ends in the missing-key text.
        if (auto it = args->find(key); it != args->end()) return &*it;
    }
    return util::fail(fmt::format("command {} missing required key {}", command, key));
}

}  // namespace dunmora::ipc
