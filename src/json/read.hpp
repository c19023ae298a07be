// Typed readers over the value tree: scalar kinds, optional values, lists, records in
// object or positional-array form, and externally tagged enumerations. Every reader
// borrows the value; the first failure ends a read with its text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/errors.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::json {

template <class T>
using Reader = util::Expected<T> (*)(const Value&);

util::Expected<bool> read_bool(const Value& v);
util::Expected<std::string> read_string(const Value& v);
util::Expected<std::uint8_t> read_u8(const Value& v);
util::Expected<std::uint16_t> read_u16(const Value& v);
util::Expected<std::uint32_t> read_u32(const Value& v);
util::Expected<std::int8_t> read_i8(const Value& v);

// null gives none; anything else is read as the inner kind.
template <class T, Reader<T> Inner>
util::Expected<std::optional<T>> read_optional(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Inner(v);
    if (!inner) return inner.take_error();
    return std::optional<T>{std::move(inner).value()};
}

// A JSON array whose elements are read in order; the first failing element ends the read.
template <class T, Reader<T> Element>
util::Expected<std::vector<T>> read_list(const Value& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        auto item = Element(element);
        if (!item) return item.take_error();
        out.push_back(std::move(item).value());
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Records

enum class Presence {
    Required,           // absent key: "missing field `k`"; positional element must be present
    Defaulted,          // absent key or missing trailing element: the default; null is not accepted
    Optional,           // absent key or null: none; positional element must be present (may be null)
    OptionalDefaulted,  // as Optional, and a missing trailing element is none too
};

template <class R>
struct FieldSpec {
    std::string_view key;
    Presence presence;
    std::function<util::Status(const Value&, R&)> read;
    std::function<void(R&)> fill;  // what an absent defaulted or optional field becomes
};

template <class R, class T, class F>
FieldSpec<R> required(std::string_view key, T R::*member, F reader) {
    return {key, Presence::Required,
            [member, reader](const Value& v, R& r) -> util::Status {
                auto x = reader(v);
                if (!x) return x.take_error();
                r.*member = std::move(x).value();
                return {};
            },
            nullptr};
}

template <class R, class T, class F>
FieldSpec<R> defaulted(std::string_view key, T R::*member, F reader, T fallback) {
    auto spec = required(key, member, reader);
    spec.presence = Presence::Defaulted;
    spec.fill = [member, fallback](R& r) { r.*member = fallback; };
    return spec;
}

// `inner` reads the present, non-null value.
template <class R, class T, class F>
FieldSpec<R> optional(std::string_view key, std::optional<T> R::*member, F inner,
                      Presence presence = Presence::Optional) {
    return {key, presence,
            [member, inner](const Value& v, R& r) -> util::Status {
                if (v.is_null()) {
                    r.*member = std::nullopt;
                    return {};
                }
                auto x = inner(v);
                if (!x) return x.take_error();
                r.*member = std::move(x).value();
                return {};
            },
            [member](R& r) { r.*member = std::nullopt; }};
}

// A record's reader: its name (for "struct Name") and its fields in declaration order.
template <class R>
class RecordSpec {
public:
    RecordSpec(std::string_view name, std::vector<FieldSpec<R>> fields)
        : name_(name), fields_(std::move(fields)), expected_("struct " + std::string(name)) {}

    // An object by its keys, or an array by position; anything else is a type error.
    util::Expected<R> read(const Value& v) const {
        if (v.is_object()) return read_object(v);
        if (v.is_array()) return read_array(v);
        return invalid_type(v, expected_);
    }

    // The body of a struct variant: an object only.
    util::Expected<R> read_object(const Value& v) const {
        R record{};
        std::vector<bool> seen(fields_.size(), false);
        for (const auto& [key, value] : v.items()) {  // ascending key bytes
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (fields_[i].key != key) continue;
                if (auto st = fields_[i].read(value, record); !st) return st.take_error();
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (seen[i]) continue;
            if (fields_[i].presence == Presence::Required) return missing_field(fields_[i].key);
        }
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (!seen[i] && fields_[i].fill) fields_[i].fill(record);
        return record;
    }

    const std::string& expected() const { return expected_; }

private:
    util::Expected<R> read_array(const Value& v) const {
        R record{};
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const auto& f = fields_[i];
            if (i >= n) {
                if (f.presence == Presence::Defaulted || f.presence == Presence::OptionalDefaulted) {
                    f.fill(record);
                    continue;
                }
                return invalid_length(i, expected_ + " with " + std::to_string(fields_.size()) + " elements");
            }
            if (auto st = f.read(v[i], record); !st) return st.take_error();
        }
        if (n > fields_.size()) return invalid_length(n, "fewer elements in array");
        return record;
    }

    std::string_view name_;
    std::vector<FieldSpec<R>> fields_;
    std::string expected_;
};

// ---------------------------------------------------------------------------------------
// Externally tagged enumerations

// The tag of an enumeration value: a bare name (content is null) or a one-key object.
struct Tag {
    std::size_t index = 0;
    const Value* content = nullptr;
};

util::Expected<Tag> read_tag(const Value& v, std::span<const std::string_view> names);

// A variant without data: no content, or null content.
util::Status expect_unit(const Tag& tag);
// A variant with named fields: an object content.
util::Expected<const Value*> expect_struct_body(const Tag& tag);
// A variant with one unnamed value.
util::Expected<const Value*> expect_newtype(const Tag& tag);

// An enumeration whose variants carry no data; E's values are 0..names.size()-1.
template <class E>
util::Expected<E> read_unit_enum(const Value& v, std::span<const std::string_view> names) {
    auto tag = read_tag(v, names);
    if (!tag) return tag.take_error();
    if (auto st = expect_unit(*tag); !st) return st.take_error();
    return static_cast<E>(tag->index);
}

}  // namespace dunmora::json
