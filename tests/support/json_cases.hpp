// Helpers for table tests of the JSON readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/parse.hpp"

namespace dunmora::testing {

// One reader input and the error text it must give ("" when it must read).
struct ReadCase {
    std::string_view json;
    std::string_view error;
};

// `inside` within `depth` pairs of brackets: "[[[1]]]" for (3, "1").
inline std::string nested_arrays(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

inline json::Value parse_or_die(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << "test input is not JSON: " << text << ": " << v.error();
    return v ? std::move(v).value() : json::Value();
}

// The reader's error text for the JSON text, or "" when it reads.
template <class F>
std::string read_error(F reader, std::string_view text) {
    auto result = reader(parse_or_die(text));
    return result ? std::string() : result.error();
}

template <class F>
void expect_cases(F reader, std::initializer_list<ReadCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(read_error(reader, c.json), c.error) << "input: " << c.json;
}

// Reads text that must read.
template <class F>
auto read_ok(F reader, std::string_view text) {
    auto result = reader(parse_or_die(text));
    EXPECT_TRUE(result) << "input: " << text << " error: " << (result ? "" : result.error());
    return result;
}

}  // namespace dunmora::testing
