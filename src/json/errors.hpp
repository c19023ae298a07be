// The error texts of the typed readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::json {

// How a found value is named in an error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& found);

// "invalid type: {found}, expected {expected}"
util::Error invalid_type(const Value& found, std::string_view expected);
// The same with a found part that is not a value, such as "unit variant".
util::Error invalid_type_named(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
util::Error invalid_value(const Value& found, std::string_view expected);
// "invalid length {n}, expected {expected}"
util::Error invalid_length(std::size_t n, std::string_view expected);
// "missing field `{key}`"
util::Error missing_field(std::string_view key);
// "unknown variant `{name}`, expected `A`", "... `A` or `B`", "... one of `A`, `B`, `C`"
util::Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "invalid value: map, expected map with a single key"
util::Error not_single_key_map();

}  // namespace dunmora::json
