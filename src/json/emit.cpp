/*
 * Turns a sequence of emitter calls into JSON text or into a value tree. The text side appends to
 * the caller's string and places commas by a stack of flags, one per open container; the tree side
 * keeps a stack of pointers into the tree being built. Nothing here checks the order of calls: a
 * key must come before each value in an object, and each begin needs its matching end.
 */
#include "json/emit.hpp"

#include <cmath>
#include <iterator>
#include <fmt/format.h>

namespace dunmora::json {

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be
                // negative, so below 0x20, and be escaped instead of copied.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    out += '"';
}

void append_json_real(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    const auto start = out.size();
    fmt::format_to(std::back_inserter(out), "{}", d);
    // 1920.0 is formatted as "1920" and would read back as an integer. The search begins at
    // `start` because the text already in the buffer may hold a dot or an "e".
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

// A value after a key takes no comma, since key() has dealt with it, and a root value finds first_
// empty. In [1,2] the 1 clears the flag, so the 2 gets the comma.
void TextEmitter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void TextEmitter::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), which must see the enclosing container's flag and not this new
    // one.
    first_.push_back(true);
}

void TextEmitter::key(std::string_view k) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    append_json_string(out_, k);
    out_ += ':';
    after_key_ = true;
}

void TextEmitter::end_object() {
    first_.pop_back();
    out_ += '}';
}

void TextEmitter::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void TextEmitter::end_array() {
    first_.pop_back();
    out_ += ']';
}

void TextEmitter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

void TextEmitter::uint(std::uint64_t n) {
    before_value();
    out_ += fmt::format("{}", n);
}

void TextEmitter::real(double d) {
    before_value();
    append_json_real(out_, d);
}

void TextEmitter::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void TextEmitter::null() {
    before_value();
    out_ += "null";
}

void ValueEmitter::put(Value v) {
    if (stack_.empty()) {
        root_ = std::move(v);
    } else if (stack_.back()->is_array()) {
        stack_.back()->push_back(std::move(v));
    } else {
        (*stack_.back())[pending_key_] = std::move(v);
    }
}

// The container is moved into its parent first and its address taken there. That address holds
// while the container is open, because its parent gains no member until it is closed.
void ValueEmitter::open(Value container) {
    put(std::move(container));
    Value* top = stack_.empty() ? &root_
                 : stack_.back()->is_array() ? &stack_.back()->back()
                                             : &(*stack_.back())[pending_key_];
    stack_.push_back(top);
}

void ValueEmitter::begin_object() { open(Value::object()); }

// A nested object may overwrite the pending key: open() has by then stored that object under the
// outer key.
void ValueEmitter::key(std::string_view k) { pending_key_.assign(k); }
void ValueEmitter::end_object() { stack_.pop_back(); }

void ValueEmitter::begin_array() { open(Value::array()); }

void ValueEmitter::end_array() { stack_.pop_back(); }
void ValueEmitter::string(std::string_view s) { put(Value(std::string(s))); }
void ValueEmitter::uint(std::uint64_t n) { put(Value(n)); }
void ValueEmitter::real(double d) { put(std::isfinite(d) ? Value(d) : Value(nullptr)); }
void ValueEmitter::boolean(bool b) { put(Value(b)); }
void ValueEmitter::null() { put(Value(nullptr)); }

}  // namespace dunmora::json
