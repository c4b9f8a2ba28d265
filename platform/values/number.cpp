// Number: an immutable boxed number that keeps the kind it was made from (NSNumber in archives).
#include "platform/values/number.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>

namespace platform {
namespace {

constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

bool isWhole(double value) noexcept {
    return std::isfinite(value) && std::trunc(value) == value;
}

} // namespace

// Number is a tagged union: every access to m_value below is under a check of its tag, m_kind.
// NOLINTBEGIN(cppcoreguidelines-pro-type-union-access)

Number Number::fromBool(bool value) noexcept {
    Number number;
    number.m_kind = NumberKind::Boolean;
    number.m_value.boolean = value;
    return number;
}

Number Number::fromInt64(std::int64_t value) noexcept {
    Number number;
    number.m_kind = NumberKind::SignedInteger;
    number.m_value.signedInteger = value;
    return number;
}

Number Number::fromUInt64(std::uint64_t value) noexcept {
    Number number;
    number.m_kind = NumberKind::UnsignedInteger;
    number.m_value.unsignedInteger = value;
    return number;
}

Number Number::fromFloat(float value) noexcept {
    Number number;
    number.m_kind = NumberKind::Float32;
    number.m_value.float32 = value;
    return number;
}

Number Number::fromDouble(double value) noexcept {
    Number number;
    number.m_kind = NumberKind::Float64;
    number.m_value.float64 = value;
    return number;
}

bool Number::boolValue() const noexcept {
    switch (m_kind) {
    case NumberKind::Boolean:
        return m_value.boolean;
    case NumberKind::SignedInteger:
        return m_value.signedInteger != 0;
    case NumberKind::UnsignedInteger:
        return m_value.unsignedInteger != 0;
    case NumberKind::Float32:
        return m_value.float32 != 0.0F; // NaN compares unequal to zero, so it is true
    case NumberKind::Float64:
        return m_value.float64 != 0.0;
    }
    return false;
}

double Number::doubleValue() const noexcept {
    switch (m_kind) {
    case NumberKind::Boolean:
        return m_value.boolean ? 1.0 : 0.0;
    case NumberKind::SignedInteger:
        return static_cast<double>(m_value.signedInteger);
    case NumberKind::UnsignedInteger:
        return static_cast<double>(m_value.unsignedInteger);
    case NumberKind::Float32:
        return static_cast<double>(m_value.float32);
    case NumberKind::Float64:
        return m_value.float64;
    }
    return 0.0;
}

std::optional<std::int64_t> Number::exactInt64() const noexcept {
    switch (m_kind) {
    case NumberKind::Boolean:
        return m_value.boolean ? 1 : 0;
    case NumberKind::SignedInteger:
        return m_value.signedInteger;
    case NumberKind::UnsignedInteger:
        if (m_value.unsignedInteger > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(m_value.unsignedInteger);
    case NumberKind::Float32:
    case NumberKind::Float64: {
        const double value = doubleValue();
        if (!isWhole(value) || value < -twoTo63 || value >= twoTo63) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Number::exactUInt64() const noexcept {
    switch (m_kind) {
    case NumberKind::Boolean:
        return m_value.boolean ? 1U : 0U;
    case NumberKind::SignedInteger:
        if (m_value.signedInteger < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(m_value.signedInteger);
    case NumberKind::UnsignedInteger:
        return m_value.unsignedInteger;
    case NumberKind::Float32:
    case NumberKind::Float64: {
        const double value = doubleValue();
        if (!isWhole(value) || value < 0.0 || value >= twoTo64) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(value);
    }
    }
    return std::nullopt;
}

std::optional<float> Number::exactFloat() const noexcept {
    switch (m_kind) {
    case NumberKind::Boolean:
        return m_value.boolean ? 1.0F : 0.0F;
    case NumberKind::Float32:
        return m_value.float32;
    case NumberKind::Float64: {
        const double value = m_value.float64;
        if (std::isnan(value)) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (std::isinf(value)) {
            return static_cast<float>(value);
        }
        // Values beyond the float range would be undefined to convert; none of them is exact anyway.
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
            return std::nullopt;
        }
        const auto narrowed = static_cast<float>(value);
        if (static_cast<double>(narrowed) != value) {
            return std::nullopt;
        }
        return narrowed;
    }
    case NumberKind::SignedInteger: {
        const auto narrowed = static_cast<float>(m_value.signedInteger);
        // Every float of magnitude >= 2^63 is outside int64; the only one reachable by rounding is 2^63.
        if (static_cast<double>(narrowed) >= twoTo63 ||
            static_cast<std::int64_t>(narrowed) != m_value.signedInteger) {
            return std::nullopt;
        }
        return narrowed;
    }
    case NumberKind::UnsignedInteger: {
        const auto narrowed = static_cast<float>(m_value.unsignedInteger);
        if (static_cast<double>(narrowed) >= twoTo64 ||
            static_cast<std::uint64_t>(narrowed) != m_value.unsignedInteger) {
            return std::nullopt;
        }
        return narrowed;
    }
    }
    return std::nullopt;
}

std::optional<bool> Number::exactBool() const noexcept {
    switch (m_kind) {
    case NumberKind::Boolean:
        return m_value.boolean;
    case NumberKind::SignedInteger:
    case NumberKind::UnsignedInteger: {
        const auto value = exactUInt64();
        if (value && *value <= 1) {
            return *value == 1;
        }
        return std::nullopt;
    }
    case NumberKind::Float32:
    case NumberKind::Float64: {
        const double value = doubleValue();
        if (value == 0.0 || value == 1.0) {
            return value == 1.0;
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

bool Number::storedBool() const noexcept {
    assert(m_kind == NumberKind::Boolean);
    return m_value.boolean;
}
std::int64_t Number::storedInt64() const noexcept {
    assert(m_kind == NumberKind::SignedInteger);
    return m_value.signedInteger;
}
std::uint64_t Number::storedUInt64() const noexcept {
    assert(m_kind == NumberKind::UnsignedInteger);
    return m_value.unsignedInteger;
}
float Number::storedFloat() const noexcept {
    assert(m_kind == NumberKind::Float32);
    return m_value.float32;
}
double Number::storedDouble() const noexcept {
    assert(m_kind == NumberKind::Float64);
    return m_value.float64;
}

bool operator==(const Number& a, const Number& b) noexcept {
    if (a.m_kind != b.m_kind) {
        return false;
    }
    switch (a.m_kind) {
    case NumberKind::Boolean:
        return a.m_value.boolean == b.m_value.boolean;
    case NumberKind::SignedInteger:
        return a.m_value.signedInteger == b.m_value.signedInteger;
    case NumberKind::UnsignedInteger:
        return a.m_value.unsignedInteger == b.m_value.unsignedInteger;
    case NumberKind::Float32:
        return a.m_value.float32 == b.m_value.float32;
    case NumberKind::Float64:
        return a.m_value.float64 == b.m_value.float64;
    }
    return false;
}

// NOLINTEND(cppcoreguidelines-pro-type-union-access)

bool Number::isEqual(const Object& other) const {
    const auto* number = dynamic_cast<const Number*>(&other);
    if (number == nullptr) {
        return false;
    }
    // Whole numbers compare exactly in 64 bits, so 2^63 + 1 and 2^63 stay apart; others as doubles.
    const auto mine = exactInt64();
    const auto theirs = number->exactInt64();
    if (mine && theirs) {
        return *mine == *theirs;
    }
    const auto mineUnsigned = exactUInt64();
    const auto theirsUnsigned = number->exactUInt64();
    if (mineUnsigned && theirsUnsigned) {
        return *mineUnsigned == *theirsUnsigned;
    }
    if (mine.has_value() != theirs.has_value() && (mineUnsigned || theirsUnsigned) && !isFloatingPoint() &&
        !number->isFloatingPoint()) {
        return false; // a negative integer against one above 2^63 - 1
    }
    return doubleValue() == number->doubleValue();
}

std::size_t Number::hash() const {
    // Equal numbers of different kinds must hash alike: hash whole numbers as integers, the rest as doubles.
    if (const auto whole = exactInt64()) {
        return std::hash<std::int64_t>{}(*whole);
    }
    if (const auto whole = exactUInt64()) {
        return std::hash<std::uint64_t>{}(*whole);
    }
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(doubleValue()));
}

} // namespace platform
