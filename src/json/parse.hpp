// JSON text to value tree. Parse errors end in " at line L column C".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::json {

// The deepest nesting of arrays and objects a parsed text may have: a value inside 128
// brackets is read, one inside 129 is not. Every tree the program reads is within it, so that
// copying, writing and comparing a tree (all recursive) stay shallow.
inline constexpr std::size_t kMaxNesting = 128;

// Strict parse: one value, only white space after it, no byte-order mark, UTF-8 strings,
// arrays and objects nested at most kMaxNesting deep ("nesting deeper than 128 levels at
// line L column C", at the bracket that opens the level too many). Never throws, whatever the
// text: a number the tree cannot hold (1e400, an integer of 400 digits, which would read as a
// double) is refused as a syntax error is ("number overflow parsing '1e400' at line L column
// C", at the number's first byte). A NUL byte anywhere (after the value, inside a string or
// between two tokens) is refused at its place ("a NUL byte at line L column C") unless a
// fault of the text comes before it.
util::Expected<Value> parse(std::string_view text);

// The same, telling `on_key` each key of the top-level object as the text has it, repeats
// included (the tree keeps only the last of repeated keys).
util::Expected<Value> parse(std::string_view text, const std::function<void(const std::string&)>& on_key);

// Two-space indented text, non-ASCII unescaped, no trailing line feed.
std::string to_pretty_text(const Value& v);

// Compact text with the tree's (sorted) key order.
std::string to_compact_text(const Value& v);

}  // namespace dunmora::json
