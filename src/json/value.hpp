// The JSON value tree every reader and writer works on. Objects keep each key once,
// sorted by the key's bytes; parsing text keeps the last of repeated keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dunmora::json {

using Value = nlohmann::json;

// JSON text of one of our writers whose keys keep the writer's order, where an object of
// the tree would sort them (a reply laid out key by key): carried inside a value of the tree.
// Whoever writes the value out (the reply to a web window) writes the text as it is.
inline constexpr std::uint8_t kWrittenTextSubtype = 0x57;

inline Value written_text_value(std::string_view text) {
    return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kWrittenTextSubtype);
}

// The text of a written_text_value; nothing for any other value.
inline std::optional<std::string_view> written_text(const Value& v) {
    if (!v.is_binary()) return std::nullopt;
    const auto& bytes = v.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kWrittenTextSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace dunmora::json
