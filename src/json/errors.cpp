/*
 * Builds the messages for input that a reader has refused. Those about a found value name it
 * through describe(), which gives the content of scalars and strings but only the kind of
 * containers; the others format their arguments directly. No state is kept and nothing is
 * validated: the caller has already decided what is wrong.
 */
#include "json/errors.hpp"

#include <charconv>
#include <fmt/format.h>

namespace dunmora::json {
namespace {

std::string describe_float(double d) {
    char buf[64];
    // Without a format argument to_chars gives the shortest text that reads back as the same
    // double, at most 24 characters, so the buffer is large enough.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string text(buf, ec == std::errc{} ? end : buf);
    // Whole numbers keep a fractional part so that 2.0 never reads like the integer 2.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string describe_string(const std::string& s) {
    std::string out = "string \"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Compared as unsigned so that the bytes of non-ASCII characters, negative where
                // char is signed, are copied unchanged.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string describe(const Value& found) {
    switch (found.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return found.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Unsigned and signed numbers are fetched by their own type: 18446744073709551615 read as
        // a signed integer would print as -1.
        case Value::value_t::number_unsigned: return fmt::format("integer `{}`", found.get<std::uint64_t>());
        case Value::value_t::number_integer: return fmt::format("integer `{}`", found.get<std::int64_t>());
        case Value::value_t::number_float: return fmt::format("floating point `{}`", describe_float(found.get<double>()));
        case Value::value_t::string: return describe_string(found.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        case Value::value_t::binary: return "byte array";
        case Value::value_t::discarded: break;
    }
    return "unknown";
}

util::Error invalid_type(const Value& found, std::string_view expected) {
    return invalid_type_named(describe(found), expected);
}

util::Error invalid_type_named(std::string_view found, std::string_view expected) {
    return util::fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// For a value of the right kind whose content does not fit: 300 read as a u8 gives "invalid value:
// integer `300`, expected u8", while a string there is an invalid type.
util::Error invalid_value(const Value& found, std::string_view expected) {
    return util::fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

util::Error invalid_length(std::size_t n, std::string_view expected) {
    return util::fail(fmt::format("invalid length {}, expected {}", n, expected));
}

util::Error missing_field(std::string_view key) { return util::fail(fmt::format("missing field `{}`", key)); }

// The wording depends on the number of names, which are listed in the order given.
util::Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string expected;
    if (names.size() == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return util::fail(fmt::format("unknown variant `{}`, expected {}", name, expected));
}

// Takes no value because the text is the same for an empty map and for one with several keys.
util::Error not_single_key_map() { return util::fail("invalid value: map, expected map with a single key"); }

}  // namespace dunmora::json
