/*
 * Checks values against the kind a caller wants and converts them, or returns an error that names
 * what was found. Enumerations take two steps: read_tag() finds the variant, then the expect
 * function for that variant's shape checks its content. Tags and returned pointers refer into the
 * value that was read, so it must outlive them.
 */
#include "json/read.hpp"

namespace dunmora::json {
namespace {

template <class U>
util::Expected<U> read_unsigned(const Value& v, std::string_view expected) {
    // Tested first because is_number_integer() is true for unsigned numbers too. For u8, 255 is
    // read, 300 and -1 are invalid values, and 5.0 is an invalid type, as floats are not
    // converted.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) return invalid_value(v, expected);
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) return invalid_value(v, expected);  // negative
    return invalid_type(v, expected);
}

}  // namespace

util::Expected<bool> read_bool(const Value& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

util::Expected<std::string> read_string(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

util::Expected<std::uint8_t> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
util::Expected<std::uint16_t> read_u16(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
util::Expected<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }

// The parser stores 100 as unsigned and -5 as signed, so both forms are handled. The range is
// checked at full width, before the cast could wrap 200 to -56.
util::Expected<std::int8_t> read_i8(const Value& v) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > 127) return invalid_value(v, "i8");
        return static_cast<std::int8_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < -128 || n > 127) return invalid_value(v, "i8");
        return static_cast<std::int8_t>(n);
    }
    return invalid_type(v, "i8");
}

util::Expected<Tag> read_tag(const Value& v, std::span<const std::string_view> names) {
    const std::string* name = nullptr;
    const Value* content = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        // Refuses {} as well as several keys, so begin() below has an entry to point at.
        if (v.size() != 1) return not_single_key_map();
        auto it = v.begin();
        name = &it.key();
        content = &it.value();
    } else {
        return invalid_type(v, "string or map");
    }
    // Names match exactly, case included. The index is the position in `names`, so that list must
    // follow the order of the caller's variants.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *name) return Tag{i, content};
    return unknown_variant(*name, names);
}

// Both "A" and {"A":null} pass as a variant without data.
util::Status expect_unit(const Tag& tag) {
    if (tag.content && !tag.content->is_null()) return invalid_type(*tag.content, "unit");
    return {};
}

util::Expected<const Value*> expect_struct_body(const Tag& tag) {
    if (!tag.content) return invalid_type_named("unit variant", "struct variant");
    if (!tag.content->is_object()) return invalid_type(*tag.content, "struct variant");
    return tag.content;
}

// A null content passes here, as in {"A":null}; whether it is acceptable is left to whoever reads
// the content.
util::Expected<const Value*> expect_newtype(const Tag& tag) {
    if (!tag.content) return invalid_type_named("unit variant", "newtype variant");
    return tag.content;
}

}  // namespace dunmora::json
