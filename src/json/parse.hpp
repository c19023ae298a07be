// JSON text to value tree. Parse errors end in " at line L column C".
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::json {

// Strict parse: one value, only white space after it, no byte-order mark, UTF-8 strings.
util::Expected<Value> parse(std::string_view text);

// Two-space indented text, non-ASCII unescaped, no trailing line feed.
std::string to_pretty_text(const Value& v);

// Compact text with the tree's (sorted) key order.
std::string to_compact_text(const Value& v);

}  // namespace dunmora::json
