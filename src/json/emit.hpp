// Writers: each record's JSON form is written once against Emitter and comes out either
// as compact text in declaration order (TextEmitter) or as a value tree (ValueEmitter).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace dunmora::json {

class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void begin_object() = 0;
    virtual void key(std::string_view k) = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void string(std::string_view s) = 0;
    virtual void uint(std::uint64_t n) = 0;
    // A 64-bit floating-point number: the shortest decimal form that reads back as the same
    // value, always with a fraction or an exponent (1920.0, 1.25, 1e+16); not finite: null.
    virtual void real(double d) = 0;
    virtual void boolean(bool b) = 0;
    virtual void null() = 0;
};

// Appends compact JSON text (no blanks, no line breaks) to the caller's buffer.
class TextEmitter final : public Emitter {
public:
    explicit TextEmitter(std::string& out) : out_(out) {}
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;
    void string(std::string_view s) override;
    void uint(std::uint64_t n) override;
    void real(double d) override;
    void boolean(bool b) override;
    void null() override;

private:
    void before_value();
    std::string& out_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool after_key_ = false;
};

// Builds a value tree; objects sort their keys.
class ValueEmitter final : public Emitter {
public:
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;
    void string(std::string_view s) override;
    void uint(std::uint64_t n) override;
    void real(double d) override;
    void boolean(bool b) override;
    void null() override;
    Value take() { return std::move(root_); }

private:
    void put(Value v);
    void open(Value container);
    Value root_;
    std::vector<Value*> stack_;
    std::string pending_key_;
};

// Appends the text form of TextEmitter::real.
void append_json_real(std::string& out, double d);

// Appends s as a JSON string: quote, backslash and control characters escaped,
// everything else (non-ASCII, '/', U+007F) unchanged.
void append_json_string(std::string& out, std::string_view s);

// The two forms of one writer function.
template <class T, class F>
Value to_value(F emit, const T& record) {
    ValueEmitter e;
    emit(e, record);
    return e.take();
}

template <class T, class F>
void write_text(F emit, const T& record, std::string& out) {
    TextEmitter e(out);
    emit(e, record);
}

// Emits a list with the element writer.
template <class T, class F>
void emit_list(Emitter& e, const std::vector<T>& items, F emit_element) {
    e.begin_array();
    for (const auto& item : items) emit_element(e, item);
    e.end_array();
}

}  // namespace dunmora::json
