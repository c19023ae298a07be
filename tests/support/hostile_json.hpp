// JSON texts that are hard to read: numbers beyond what a double or a 64-bit integer holds,
// escapes and bytes that are not text. Every door that takes JSON from outside is tried with
// each of them, set where a value goes in an otherwise well-formed message.
#pragma once

#include <string>
#include <vector>

namespace dunmora::testing {

struct HostileValue {
    std::string name;  // for test output
    std::string text;  // a JSON value as it would stand in a document
};

inline std::vector<HostileValue> hostile_values() {
    return {
        {"huge double", "1e400"},
        {"huge negative double", "-1e400"},
        {"400-digit integer", std::string(400, '9')},
        {"400-digit exponent", "1e" + std::string(400, '9')},
        {"lone surrogate escape", "\"\\ud800\""},
        {"invalid UTF-8", "\"\xff\xfe\xc0\x80\""},
    };
}

}  // namespace dunmora::testing
