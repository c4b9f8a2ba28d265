// Tests of the collection and small value classes: value equality, order, and Dictionary's key rules.
#include "platform/values/array.h"
#include "platform/values/date.h"
#include "platform/values/dictionary.h"
#include "platform/values/null.h"
#include "platform/values/number.h"
#include "platform/values/set.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "platform/values/uuid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace platform::literals;

Ref<Object> text(const char* utf8) {
    return makeRef<String>(String::fromUtf8(utf8).value());
}
Ref<Object> integer(std::int64_t value) {
    return makeRef<Number>(Number::fromInt64(value));
}

TEST(CollectionsTest, ArrayComparesElementsInOrder) {
    const Array a({text("x"), integer(1)});
    const Array b({text("x"), makeRef<Number>(Number::fromDouble(1.0))});
    const Array reversed({integer(1), text("x")});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.isEqual(reversed));
    EXPECT_FALSE(a.isEqual(Array({text("x")})));
    EXPECT_EQ(a.objectAtIndex(0)->className(), "NSString");
    EXPECT_FALSE(a.objectAtIndex(2));
}

TEST(CollectionsTest, DictionaryKeepsOrderAndLastValueOfARepeatedKey) {
    const Dictionary dictionary({{text("b"), integer(1)}, {text("a"), integer(2)}, {text("b"), integer(3)}});
    ASSERT_EQ(dictionary.count(), 2U);
    EXPECT_TRUE(dictionary.entries()[0].first->isEqual(String("b"_str)));
    EXPECT_TRUE(dictionary.objectForKey(String("b"_str))->isEqual(Number::fromInt64(3)));
    EXPECT_FALSE(dictionary.objectForKey(String("c"_str)));

    // Keys may be numbers, found by value whatever their kind.
    const Dictionary byNumber({{integer(40400), text("pid")}});
    EXPECT_TRUE(byNumber.objectForKey(Number::fromUInt64(40400)));
    EXPECT_TRUE(byNumber.objectForKey(Number::fromDouble(40400.0)));

    const Dictionary sameOtherOrder({{text("a"), integer(2)}, {text("b"), integer(3)}});
    EXPECT_EQ(dictionary, sameOtherOrder);
    EXPECT_FALSE(dictionary.isEqual(Dictionary({{text("a"), integer(2)}, {text("b"), integer(4)}})));
}

TEST(CollectionsTest, SetDropsRepeatsAndIgnoresOrder) {
    const Set set({text("a"), integer(1), text("a"), makeRef<Number>(Number::fromBool(true))});
    EXPECT_EQ(set.count(), 2U);
    EXPECT_EQ(set, Set({integer(1), text("a")}));
    EXPECT_TRUE(set.containsObject(String("a"_str)));
}

TEST(CollectionsTest, SmallValues) {
    EXPECT_EQ(Date(-1.5), Date(-1.5));
    EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200.0).timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date(0.0).hash(), Date(-0.0).hash());

    EXPECT_EQ(Null::null().get(), Null::null().get());
    EXPECT_FALSE(Null::null()->isEqual(String()));

    const auto base = makeRef<URL>("https://www.swift.org"_str);
    EXPECT_EQ(URL("index.xml"_str, base), URL("index.xml"_str, makeRef<URL>("https://www.swift.org"_str)));
    EXPECT_FALSE(URL("index.xml"_str, base).isEqual(URL("index.xml"_str)));

    UUID::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(0xE6 + i);
    }
    EXPECT_EQ(UUID(bytes).uuidString(), "E6E7E8E9-EAEB-ECED-EEEF-F0F1F2F3F4F5");
}

} // namespace
} // namespace platform
