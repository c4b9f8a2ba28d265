// Tests of MsgType: construction from raw values, equality and hashing.
#include "records/msg_type.h"

#include <gtest/gtest.h>
#include <limits>
#include <unordered_set>

namespace agent {
namespace {

TEST(MsgTypeTest, FromRawValueAcceptsOnlyOneToThirtyFive) {
    for (const std::int64_t raw :
         {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0}, std::int64_t{36},
          std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(MsgType::fromRawValue(raw).has_value()) << raw;
    }
    for (std::int64_t raw = 1; raw <= 35; ++raw) {
        const auto type = MsgType::fromRawValue(raw);
        ASSERT_TRUE(type.has_value()) << raw;
        EXPECT_EQ(type->rawValue(), raw);
        EXPECT_EQ(static_cast<std::int64_t>(type->value()), raw);
    }
    static_assert(MsgType::fromRawValue(35)->value() == MsgType::Case::Type35);
    static_assert(!MsgType::fromRawValue(0).has_value());
}

TEST(MsgTypeTest, EqualityAndHashFollowTheRawValue) {
    const auto a = MsgType::fromRawValue(7).value();
    const auto b = MsgType::fromRawValue(7).value();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, MsgType(MsgType::Case::Type7));
    EXPECT_NE(a, MsgType::fromRawValue(8).value());
    EXPECT_EQ(std::hash<MsgType>{}(a), std::hash<MsgType>{}(b));
    EXPECT_EQ(std::hash<MsgType>{}(a), std::hash<std::int64_t>{}(7));

    const auto cases = MsgType::allCases();
    const std::unordered_set<MsgType> all(cases.begin(), cases.end());
    EXPECT_EQ(all.size(), 35U);
    EXPECT_TRUE(all.contains(MsgType::Case::Type1));
    EXPECT_TRUE(all.contains(MsgType::Case::Type35));
}

} // namespace
} // namespace agent
