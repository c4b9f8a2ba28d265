// Tests of Number: the kind is kept, and the exact views answer only for values that are exact.
#include "platform/values/number.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace platform {
namespace {

constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();

struct ExactCase {
    const char* name;
    Number number;
    std::optional<std::int64_t> int64;
    std::optional<std::uint64_t> uint64;
    std::optional<float> float32;
    std::optional<bool> boolean;
    bool boolValue;
};

TEST(NumberTest, ExactViews) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ExactCase cases[] = {
        {"true", Number::fromBool(true), 1, 1U, 1.0F, true, true},
        {"false", Number::fromBool(false), 0, 0U, 0.0F, false, false},
        {"int 0", Number::fromInt64(0), 0, 0U, 0.0F, false, false},
        {"int 1", Number::fromInt64(1), 1, 1U, 1.0F, true, true},
        {"int 2", Number::fromInt64(2), 2, 2U, 2.0F, std::nullopt, true},
        {"int -1", Number::fromInt64(-1), -1, std::nullopt, -1.0F, std::nullopt, true},
        {"int64 min", Number::fromInt64(int64Min), int64Min, std::nullopt, -9223372036854775808.0F,
         std::nullopt, true},
        {"int64 max", Number::fromInt64(int64Max), int64Max, static_cast<std::uint64_t>(int64Max),
         std::nullopt, std::nullopt, true},
        {"int 2^24+1 (not a float)", Number::fromInt64(16777217), 16777217, 16777217U, std::nullopt,
         std::nullopt, true},
        {"uint64 max", Number::fromUInt64(uint64Max), std::nullopt, uint64Max, std::nullopt, std::nullopt,
         true},
        {"uint 2^63", Number::fromUInt64(9223372036854775808ULL), std::nullopt, 9223372036854775808ULL,
         9223372036854775808.0F, std::nullopt, true},
        {"float 0.1", Number::fromFloat(0.1F), std::nullopt, std::nullopt, 0.1F, std::nullopt, true},
        {"float 3", Number::fromFloat(3.0F), 3, 3U, 3.0F, std::nullopt, true},
        {"double 0.1", Number::fromDouble(0.1), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"double 0.5", Number::fromDouble(0.5), std::nullopt, std::nullopt, 0.5F, std::nullopt, true},
        {"double 7.5", Number::fromDouble(7.5), std::nullopt, std::nullopt, 7.5F, std::nullopt, true},
        {"double 1.0", Number::fromDouble(1.0), 1, 1U, 1.0F, true, true},
        {"double -0.0", Number::fromDouble(-0.0), 0, 0U, -0.0F, false, false},
        {"double -3", Number::fromDouble(-3.0), -3, std::nullopt, -3.0F, std::nullopt, true},
        {"double 2^63 (past int64)", Number::fromDouble(9223372036854775808.0), std::nullopt,
         9223372036854775808ULL, 9223372036854775808.0F, std::nullopt, true},
        {"double -2^63", Number::fromDouble(-9223372036854775808.0), int64Min, std::nullopt,
         -9223372036854775808.0F, std::nullopt, true},
        {"double 2^64 (past uint64)", Number::fromDouble(18446744073709551616.0), std::nullopt, std::nullopt,
         18446744073709551616.0F, std::nullopt, true},
        {"double 1e300", Number::fromDouble(1e300), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         true},
        {"double infinity", Number::fromDouble(INFINITY), std::nullopt, std::nullopt, INFINITY, std::nullopt,
         true},
        {"double NaN", Number::fromDouble(nan), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number.exactInt64(), c.int64);
        EXPECT_EQ(c.number.exactUInt64(), c.uint64);
        if (c.float32 || !std::isnan(c.number.doubleValue())) {
            EXPECT_EQ(c.number.exactFloat(), c.float32);
        }
        EXPECT_EQ(c.number.exactBool(), c.boolean);
        EXPECT_EQ(c.number.boolValue(), c.boolValue);
    }
    // NaN is a 32-bit float too (it is not rounded), and -0.0 keeps its sign.
    EXPECT_TRUE(std::isnan(*Number::fromDouble(nan).exactFloat()));
    EXPECT_TRUE(std::signbit(*Number::fromDouble(-0.0).exactFloat()));
}

TEST(NumberTest, KindsAreKeptAndCompared) {
    EXPECT_EQ(Number::fromBool(true).kind(), NumberKind::Boolean);
    EXPECT_EQ(Number::fromInt64(1).kind(), NumberKind::SignedInteger);
    EXPECT_EQ(Number::fromUInt64(1).kind(), NumberKind::UnsignedInteger);
    EXPECT_EQ(Number::fromFloat(1).kind(), NumberKind::Float32);
    EXPECT_EQ(Number::fromDouble(1).kind(), NumberKind::Float64);

    // == keeps kinds apart; isEqual compares values as Foundation does, and equal values hash alike.
    EXPECT_NE(Number::fromBool(true), Number::fromInt64(1));
    EXPECT_NE(Number::fromFloat(0.5F), Number::fromDouble(0.5));
    EXPECT_EQ(Number::fromInt64(-7), Number::fromInt64(-7));
    const Number one[] = {Number::fromBool(true), Number::fromInt64(1), Number::fromUInt64(1),
                          Number::fromFloat(1.0F), Number::fromDouble(1.0)};
    for (const auto& a : one) {
        for (const auto& b : one) {
            EXPECT_TRUE(a.isEqual(b));
            EXPECT_EQ(a.hash(), b.hash());
        }
    }
    // Values that differ only beyond a double's precision stay apart.
    EXPECT_FALSE(
        Number::fromUInt64(9223372036854775809ULL).isEqual(Number::fromUInt64(9223372036854775808ULL)));
    EXPECT_FALSE(Number::fromInt64(-1).isEqual(Number::fromUInt64(uint64Max)));
    EXPECT_FALSE(Number::fromInt64(int64Max).isEqual(Number::fromInt64(int64Max - 1)));
}

} // namespace
} // namespace platform
