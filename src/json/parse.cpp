#include "json/parse.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace dunmora::json {
namespace {

std::string with_position(std::string_view detail, std::string_view text, std::size_t at) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("{} at line {} column {}", detail, line, at - line_start + 1);
}

// What went wrong in a text, and the offset of the byte it is named at.
struct Fault {
    std::string detail;
    std::size_t at;
};

// nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1, column 2:
// <what went wrong>"; ours read "<what went wrong> at line 1 column 2".
Fault reword(const std::string& what, std::string_view text, std::size_t byte) {
    // Its other errors ("[json.exception.out_of_range.406] number overflow parsing '1e400'")
    // lose the bracket only.
    std::string detail = what;
    const auto colon = what.find(": "), bracket = what.find("] ");
    if (what.rfind("[json.exception.parse_error", 0) == 0 && colon != std::string::npos)
        detail = what.substr(colon + 2);
    else if (what.rfind("[json.exception", 0) == 0 && bracket != std::string::npos)
        detail = what.substr(bracket + 2);
    // nlohmann counts the offending byte from 1; it may lie one past the end of the text.
    return {std::move(detail), std::min(byte == 0 ? 0 : byte - 1, text.size())};
}

// The offset of the first bracket that opens a level past kMaxNesting. Called only once the
// parser has stopped there, so the text before it is valid JSON and a quote always starts or
// ends a string.
std::size_t too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// nlohmann's tree builder, stopped at the level past the limit. The parser itself keeps its
// levels on a heap stack, so the text can be read this far whatever its depth.
class BoundedTree {
public:
    BoundedTree(Value& root, const std::function<void(const std::string&)>* on_key) : tree_(root), on_key_(on_key) {}

    bool null() { return tree_.null(); }
    bool boolean(bool b) { return tree_.boolean(b); }
    bool number_integer(Value::number_integer_t n) { return tree_.number_integer(n); }
    bool number_unsigned(Value::number_unsigned_t n) { return tree_.number_unsigned(n); }
    bool number_float(Value::number_float_t d, const Value::string_t& s) { return tree_.number_float(d, s); }
    bool string(Value::string_t& s) { return tree_.string(s); }
    bool binary(Value::binary_t& b) { return tree_.binary(b); }
    bool start_object(std::size_t n) { return open() && tree_.start_object(n); }
    bool key(Value::string_t& k) {
        if (on_key_ && depth_ == 1) (*on_key_)(k);
        return tree_.key(k);
    }
    bool end_object() {
        --depth_;
        return tree_.end_object();
    }
    bool start_array(std::size_t n) { return open() && tree_.start_array(n); }
    bool end_array() {
        --depth_;
        return tree_.end_array();
    }
    // Every error the parser finds comes here, and the read stops: a syntax error, and a
    // number the tree cannot hold (1e400, an integer of hundreds of digits), which nlohmann
    // reports as out_of_range 406 once the number's last byte has been read. Nothing throws.
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        error_ = e.what();
        if constexpr (std::is_same_v<Exception, nlohmann::json::parse_error>) {
            error_byte_ = e.byte;
        } else {
            // Named at the number's first byte: the token of a number is its text as written.
            error_byte_ = (at >= token.size() ? at - token.size() : 0) + 1;
        }
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::optional<std::string>& error() const { return error_; }
    std::size_t error_byte() const { return error_byte_; }

private:
    bool open() {
        if (depth_ == kMaxNesting) {
            too_deep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Value> tree_;
    const std::function<void(const std::string&)>* on_key_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<std::string> error_;
    std::size_t error_byte_ = 0;  // counted from 1, as nlohmann counts
};

// The tree of `text`, or what is wrong with it and where. nlohmann reads a NUL byte as the
// end of the text, so the caller hands it no text that holds one.
std::variant<Value, Fault> parse_tree(std::string_view text, const std::function<void(const std::string&)>* on_key) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return Fault{"expected value", 0};
    Value root;
    try {
        BoundedTree tree(root, on_key);
        if (!Value::sax_parse(text.begin(), text.end(), &tree, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false)) {
            if (tree.too_deep()) return Fault{fmt::format("nesting deeper than {} levels", kMaxNesting), too_deep_at(text)};
            if (tree.error()) return reword(*tree.error(), text, tree.error_byte());
            return Fault{"invalid JSON", text.size()};  // not reached
        }
    } catch (const nlohmann::json::exception& e) {
        // Not reached: the tree above reports the parser's errors without throwing. Any other
        // error of the library is still refused as the text's error, never thrown on.
        return reword(e.what(), text, text.size() + 1);
    }
    return root;
}

util::Expected<Value> parse_with(std::string_view text, const std::function<void(const std::string&)>* on_key) {
    // No JSON text holds a NUL byte: outside a string it is not white space, inside one it
    // is a control character, which must be escaped. The text before it is read for an
    // earlier fault; one that reaches the NUL (the end of what was read) is the NUL's.
    const std::size_t nul = text.find('\0');
    const std::string_view read = text.substr(0, nul);
    auto tree = parse_tree(read, on_key);
    if (auto* fault = std::get_if<Fault>(&tree)) {
        if (nul == std::string_view::npos || fault->at < nul)
            return util::fail(with_position(fault->detail, text, fault->at));
    } else if (nul == std::string_view::npos) {
        return std::get<Value>(std::move(tree));
    }
    return util::fail(with_position("a NUL byte", text, nul));
}

}  // namespace

util::Expected<Value> parse(std::string_view text) { return parse_with(text, nullptr); }

util::Expected<Value> parse(std::string_view text, const std::function<void(const std::string&)>& on_key) {
    return parse_with(text, &on_key);
}

std::string to_pretty_text(const Value& v) {
    return v.dump(2, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

std::string to_compact_text(const Value& v) {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

}  // namespace dunmora::json
