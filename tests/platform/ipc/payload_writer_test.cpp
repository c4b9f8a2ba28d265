// encodePayload's own writer against the general property-list writer it stands in for: the same bytes for
// every payload it writes, the same error for every payload it refuses, and the general path taken for what
// it does not write itself.
#include "ipc_test_support.h"
#include "platform/ipc/message_codec.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform;
using namespace platform::ipc;
using ipc_test::SampleRecord;
using ipc_test::text;

Argument number(Number value) {
    return Ref<Object>(makeRef<Number>(value));
}

Argument data(std::size_t size, std::uint8_t fill) {
    return Ref<Object>(makeRef<Data>(std::vector<std::byte>(size, std::byte{fill})));
}

struct Payload {
    const char* what;
    std::string selector;
    std::vector<ValueType> types;
    std::vector<Argument> values;
};

void expectSameAsGeneralWriter(const Payload& p) {
    SCOPED_TRACE(p.what);
    const auto fast = encodePayload(p.selector, p.types, p.values);
    const auto general = platform::ipc::detail::encodePayloadWithGeneralWriter(p.selector, p.types, p.values);
    ASSERT_EQ(fast.hasValue(), general.hasValue())
        << (fast.hasValue() ? general.error().describe() : fast.error().describe());
    if (fast.hasValue()) {
        EXPECT_EQ(*fast, *general);
    } else {
        EXPECT_EQ(fast.error().code, general.error().code);
        EXPECT_EQ(fast.error().message, general.error().message);
    }
}

// Payloads of every kind, and the cases where the writer's numbering matters: equal values written once
// (the general writer merges equal scalars, whatever value they came from, keys and selector included),
// values that look equal and are not, wide offsets, and what makes the writer give up.
std::vector<Payload> payloads() {
    const Ref<Object> record = makeRef<SampleRecord>("device-7");
    const Argument array = Ref<Object>(makeRef<Array>(
        std::vector<Ref<Object>>{std::get<Ref<Object>>(text("a")), makeRef<Number>(Number::fromInt64(2))}));
    const Argument dictionary = Ref<Object>(makeRef<Dictionary>(std::vector<Dictionary::Entry>{
        {std::get<Ref<Object>>(text("key")), std::get<Ref<Object>>(text("value"))}}));
    std::vector<Payload> cases = {
        {"no values", "getSupportInfoWithReply:", {}, {}},
        {"every kind",
         "a:b:c:d:e:f:g:h:i:j:k:l:",
         {ValueType::string(), ValueType::boolean(), ValueType::int32(), ValueType::int64(),
          ValueType::number(), ValueType::number(), ValueType::data(), ValueType::size(), ValueType::url(),
          ValueType::array(), ValueType::dictionary(), ValueType::record("SampleRecord")},
         {text("caf\xc3\xa9"), false, std::int32_t{-3}, std::numeric_limits<std::int64_t>::max(),
          number(Number::fromUInt64(std::numeric_limits<std::uint64_t>::max())),
          number(Number::fromFloat(1.5F)), data(3, 0xFF), Size{.width = 1440.5, .height = -0.25},
          Ref<Object>(makeRef<URL>(*String::fromUtf8("https://example.com/x?id=1"))), array, dictionary,
          record}},
        {"equal texts, and texts equal to a key or the selector",
         "op:",
         {ValueType::string(), ValueType::string(), ValueType::string(), ValueType::string(),
          ValueType::url()},
         {text("selector"), text("same"), text("same"), text("op:"),
          Ref<Object>(makeRef<URL>(*String::fromUtf8("arguments")))}},
        {"selector equal to a key", "arguments", {ValueType::string()}, {text("selector")}},
        {"equal numbers of different declared kinds",
         "op:",
         {ValueType::int32(), ValueType::int64(), ValueType::number(), ValueType::boolean(),
          ValueType::number()},
         {std::int32_t{7}, std::int64_t{7}, number(Number::fromInt64(7)), true,
          number(Number::fromBool(true))}},
        {"reals: equal sides, a float and a double of one value, zero and minus zero",
         "op:",
         {ValueType::size(), ValueType::number(), ValueType::number(), ValueType::size()},
         {Size{.width = 2, .height = 2}, number(Number::fromFloat(2.0F)), number(Number::fromDouble(2.0)),
          Size{.width = 0.0, .height = -0.0}}},
        {"equal data, and data equal in bytes to a text",
         "op:",
         {ValueType::data(), ValueType::image(), ValueType::string()},
         {data(3, 'x'), data(3, 'x'), text("xxx")}},
        {"the same record twice",
         "op:",
         {ValueType::record("SampleRecord"), ValueType::record("SampleRecord")},
         {record, record}},
        {"integers at the width boundaries",
         "op:",
         {ValueType::int64(), ValueType::int64(), ValueType::int64(), ValueType::int64(), ValueType::int64()},
         {std::int64_t{255}, std::int64_t{256}, std::int64_t{0xFFFFFFFF}, std::int64_t{0x100000000},
          std::numeric_limits<std::int64_t>::min()}},
        {"offsets past 255 and 65,535 bytes",
         "op:",
         {ValueType::data(), ValueType::string()},
         {data(70'000, 1), text(std::string(300, 'l'))}},
        {"a non-ASCII selector", "caf\xc3\xa9:", {ValueType::string()}, {text("x")}},
        {"a selector that is not UTF-8", "op\xff:", {ValueType::string()}, {text("x")}},
        {"a value that does not fit its kind",
         "op:",
         {ValueType::string(), ValueType::int32()},
         {text("x"), std::int64_t{1}}},
        {"fewer values than declared", "op:", {ValueType::string()}, {}},
    };
    // More objects than the writer holds, by count of values and by sizes (three objects each).
    Payload many{"70 values", "op:", {}, {}};
    Payload sizes{"25 sizes", "op:", {}, {}};
    for (int i = 0; i < 70; ++i) {
        many.types.push_back(ValueType::int64());
        many.values.emplace_back(std::int64_t{i % 9});
    }
    for (int i = 0; i < 25; ++i) {
        sizes.types.push_back(ValueType::size());
        sizes.values.emplace_back(Size{.width = double(i), .height = double(i + 100)});
    }
    cases.push_back(std::move(many));
    cases.push_back(std::move(sizes));
    return cases;
}

TEST(PayloadWriter, WritesWhatTheGeneralWriterWrites) {
    for (const Payload& p : payloads()) {
        expectSameAsGeneralWriter(p);
    }
}

// Mixtures drawn from a small pool, so that equal values meet in every order and position.
TEST(PayloadWriter, RandomMixturesOfEqualAndDistinctValuesMatch) {
    const std::vector<std::pair<ValueType, Argument>> pool = {
        {ValueType::string(), text("selector")},
        {ValueType::string(), text("a")},
        {ValueType::string(), text("\xc3\xa9")},
        {ValueType::int32(), std::int32_t{1}},
        {ValueType::int64(), std::int64_t{-1}},
        {ValueType::boolean(), true},
        {ValueType::boolean(), false},
        {ValueType::number(), number(Number::fromFloat(1.0F))},
        {ValueType::number(), number(Number::fromDouble(1.0))},
        {ValueType::number(), number(Number::fromBool(false))},
        {ValueType::size(), Size{.width = 1.0, .height = 3.0}},
        {ValueType::data(), data(1, 'a')},
        {ValueType::record("SampleRecord"), Ref<Object>(makeRef<SampleRecord>("a"))},
    };
    std::mt19937 random(20270102);
    for (int round = 0; round < 400; ++round) {
        Payload p{"mixture", round % 7 == 0 ? "a" : "op:", {}, {}};
        const auto count = std::uniform_int_distribution<std::size_t>(0, 24)(random);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [type, value] =
                pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
            p.types.push_back(type);
            p.values.push_back(value);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameAsGeneralWriter(p);
    }
}

} // namespace
