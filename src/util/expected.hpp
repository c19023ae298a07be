// A value or an error text: the return type of every operation that can fail.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace dunmora::util {

// The error side, constructed explicitly so that a text is never mistaken for a value.
struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error.text)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const& { return std::get<1>(state_); }
    std::string&& error() && { return std::get<1>(std::move(state_)); }
    // The error re-wrapped for passing it up unchanged.
    Error take_error() { return Error{std::get<1>(std::move(state_))}; }

private:
    std::variant<T, std::string> state_;
};

// Success without a value, or an error text.
template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    const std::string& error() const& { return error_; }
    Error take_error() { return Error{std::move(error_)}; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Expected<void>;

}  // namespace dunmora::util

// Propagates the error of an expression yielding an Expected, or binds its value.
#define DUNMORA_TRY_STATUS(expr)                  \
    do {                                          \
        auto dunmora_try_result_ = (expr);        \
        if (!dunmora_try_result_)                 \
            return dunmora_try_result_.take_error(); \
    } while (false)
