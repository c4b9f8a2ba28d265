// Number: an immutable boxed number that keeps the kind it was made from (NSNumber in archives).
#pragma once

#include "platform/core/object.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The kind of number a Number was made from; it decides the archive form (Boolean marker, integer of the
// needed width, 4-byte or 8-byte real).
enum class NumberKind { Boolean, SignedInteger, UnsignedInteger, Float32, Float64 };

// A number object. Copyable; two Numbers are == only when they have the same kind and the same value
// (a Boolean true is not == the integer 1, so a round trip that changes the kind shows). isEqual, used by
// collections, compares numeric values across kinds as Foundation does. Constructing one never fails.
class Number final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSNumber";

    [[nodiscard]] static Number fromBool(bool value) noexcept;
    [[nodiscard]] static Number fromInt64(std::int64_t value) noexcept;
    [[nodiscard]] static Number fromUInt64(std::uint64_t value) noexcept;
    [[nodiscard]] static Number fromFloat(float value) noexcept;
    [[nodiscard]] static Number fromDouble(double value) noexcept;

    [[nodiscard]] NumberKind kind() const noexcept { return m_kind; }
    [[nodiscard]] bool isBoolean() const noexcept { return m_kind == NumberKind::Boolean; }
    [[nodiscard]] bool isFloatingPoint() const noexcept {
        return m_kind == NumberKind::Float32 || m_kind == NumberKind::Float64;
    }

    // Foundation's boolValue: false for zero, true for any other value (NaN included).
    [[nodiscard]] bool boolValue() const noexcept;
    // The value as a double (large 64-bit integers round to the nearest double).
    [[nodiscard]] double doubleValue() const noexcept;

    // Exact views, each present only when the value is exactly representable:
    // a whole number in -2^63 .. 2^63-1 (Booleans are 0 and 1);
    [[nodiscard]] std::optional<std::int64_t> exactInt64() const noexcept;
    // a whole number in 0 .. 2^64-1;
    [[nodiscard]] std::optional<std::uint64_t> exactUInt64() const noexcept;
    // a value a 32-bit float holds without rounding (infinities and NaN included);
    [[nodiscard]] std::optional<float> exactFloat() const noexcept;
    // a value equal to 0 (false) or 1 (true).
    [[nodiscard]] std::optional<bool> exactBool() const noexcept;

    // The stored value in its own kind; the caller checks kind() first (asserted).
    [[nodiscard]] bool storedBool() const noexcept;
    [[nodiscard]] std::int64_t storedInt64() const noexcept;
    [[nodiscard]] std::uint64_t storedUInt64() const noexcept;
    [[nodiscard]] float storedFloat() const noexcept;
    [[nodiscard]] double storedDouble() const noexcept;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override;

    friend bool operator==(const Number& a, const Number& b) noexcept;

private:
    Number() = default;

    NumberKind m_kind = NumberKind::SignedInteger;
    union {
        bool boolean;
        std::int64_t signedInteger;
        std::uint64_t unsignedInteger;
        float float32;
        double float64;
    } m_value{.signedInteger = 0};
};

} // namespace platform
