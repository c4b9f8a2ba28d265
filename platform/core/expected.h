// Error values for code that parses untrusted bytes: an Expected<T> holds a result or the Error that stopped
// it.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// What went wrong, in a form tests can match (`code`, a stable dotted identifier such as
// "bplist.trailer.offset-size") and people can read (`message`, naming the offset, object index or key).
struct Error {
    std::string code;
    std::string message;

    [[nodiscard]] std::string describe() const { return code + ": " + message; }
};

// Wraps an Error so that it converts to any Expected<T>.
struct Unexpected {
    Error error;
};

[[nodiscard]] inline Unexpected makeError(std::string code, std::string message) {
    return Unexpected{Error{std::move(code), std::move(message)}};
}

// Shaped like C++23 std::expected: either a value or an Error, never both, never neither.
template <typename T> class [[nodiscard]] Expected {
public:
    Expected(T value)
        : m_storage(std::in_place_index<0>, std::move(value)) {} // NOLINT(google-explicit-constructor)
    Expected(Unexpected failure) : m_storage(std::in_place_index<1>, std::move(failure.error)) {} // NOLINT

    [[nodiscard]] bool hasValue() const { return m_storage.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    [[nodiscard]] T& value() & {
        assert(hasValue());
        return std::get<0>(m_storage);
    }
    [[nodiscard]] const T& value() const& {
        assert(hasValue());
        return std::get<0>(m_storage);
    }
    [[nodiscard]] T&& value() && {
        assert(hasValue());
        return std::get<0>(std::move(m_storage));
    }
    [[nodiscard]] const Error& error() const {
        assert(!hasValue());
        return std::get<1>(m_storage);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> m_storage;
};

template <> class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected failure) : m_error(std::move(failure.error)) {} // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool hasValue() const { return !m_error.has_value(); }
    explicit operator bool() const { return hasValue(); }
    [[nodiscard]] const Error& error() const {
        assert(!hasValue());
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};

} // namespace platform
