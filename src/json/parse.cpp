#include "json/parse.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace dunmora::json {
namespace {

// nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1, column 2:
// <what went wrong>"; ours read "<what went wrong> at line 1 column 2".
std::string reword(const std::string& what, std::string_view text, std::size_t byte) {
    std::string detail = what;
    if (auto colon = what.find(": "); colon != std::string::npos && what.rfind("[json.exception", 0) == 0)
        detail = what.substr(colon + 2);
    // nlohmann counts the offending byte from 1; it may lie one past the end of the text.
    const std::size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = at - line_start + 1;
    return fmt::format("{} at line {} column {}", detail, line, column);
}

}  // namespace

util::Expected<Value> parse(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        return util::fail("expected value at line 1 column 1");
    try {
        return Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                            /*ignore_comments=*/false);
    } catch (const nlohmann::json::parse_error& e) {
        return util::fail(reword(e.what(), text, e.byte));
    }
}

std::string to_pretty_text(const Value& v) {
    return v.dump(2, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

std::string to_compact_text(const Value& v) {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

}  // namespace dunmora::json
