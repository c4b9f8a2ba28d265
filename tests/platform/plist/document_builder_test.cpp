// Tests of DocumentBuilder: whole and reserved containers, sharing, and the misuses finish() reports.
#include "platform/plist/document_builder.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

using platform::plist::Document;
using platform::plist::DocumentBuilder;
using platform::plist::Integer;
using platform::plist::Kind;
using platform::plist::ObjectIndex;

TEST(DocumentBuilder, ScalarsKeepTheirValuesAndKinds) {
    DocumentBuilder builder;
    const auto null = builder.addNull();
    const auto yes = builder.addBoolean(true);
    const auto minimum = builder.addInteger(std::numeric_limits<std::int64_t>::min());
    const auto maximum = builder.addUnsigned(std::numeric_limits<std::uint64_t>::max());
    const auto small = builder.addUnsigned(7);
    const auto real = builder.addReal(0.1);
    const auto single = builder.addFloat32(0.1f);
    const auto date = builder.addDate(-978307200.0);
    const std::array<std::byte, 3> bytes{std::byte{0}, std::byte{0xFF}, std::byte{0x10}};
    const auto data = builder.addData(bytes);
    const auto text = builder.addString("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    const auto uid = builder.addUid(4294967295u);
    const std::array<ObjectIndex, 11> all{null,   yes,  minimum, maximum, small, real,
                                          single, date, data,    text,    uid};
    builder.setRoot(builder.addArray(all));
    auto finished = builder.finish();
    ASSERT_TRUE(finished) << finished.error().describe();
    const Document& doc = *finished;

    EXPECT_EQ(doc.kind(null), Kind::Null);
    EXPECT_TRUE(doc.boolean(yes));
    EXPECT_EQ(doc.integer(minimum), Integer::fromSigned(std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(doc.integer(minimum).isNegative);
    EXPECT_EQ(doc.integer(maximum).unsignedValue(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(doc.integer(maximum).isWide) << "values above INT64_MAX exist only as 16-byte integers";
    EXPECT_FALSE(doc.integer(maximum).fitsSigned());
    EXPECT_FALSE(doc.integer(small).isWide);
    EXPECT_EQ(doc.real(real).value, 0.1);
    EXPECT_FALSE(doc.real(real).isFloat32);
    EXPECT_EQ(doc.real(single).value, static_cast<double>(0.1f));
    EXPECT_TRUE(doc.real(single).isFloat32);
    EXPECT_EQ(doc.date(date), -978307200.0);
    ASSERT_EQ(doc.data(data).size(), 3u);
    EXPECT_EQ(doc.data(data)[1], std::byte{0xFF});
    EXPECT_EQ(doc.string(text), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    EXPECT_EQ(doc.uid(uid), 4294967295u);
    EXPECT_EQ(doc.array(doc.root()).size(), 11u);
}

TEST(DocumentBuilder, AccessorsOfTheWrongKindOrIndexGiveEmptyValues) {
    DocumentBuilder builder;
    const auto text = builder.addString("x");
    builder.setRoot(text);
    auto doc = builder.finish();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->integer(text), Integer{});
    EXPECT_TRUE(doc->array(text).empty());
    EXPECT_TRUE(doc->dictionaryValues(text).empty());
    EXPECT_EQ(doc->kind(99), Kind::Null);
    EXPECT_TRUE(doc->string(99).empty());
    EXPECT_EQ(doc->count(text), 1u);
}

TEST(DocumentBuilder, ReservedContainersAreFilledInAppendOrder) {
    // The shape a keyed archiver makes: $objects reserved first, an object dictionary reserved and appended
    // to $objects before its own children exist, entries added after.
    DocumentBuilder builder;
    const auto objects = builder.reserveArray();
    const auto null = builder.addString("$null");
    builder.appendElement(objects, null);
    const auto object = builder.reserveDictionary();
    builder.appendElement(objects, object);
    const auto name = builder.addString("name");
    const auto value = builder.addString("value");
    builder.appendElement(objects, value);
    builder.appendEntry(object, name, builder.addUid(2));
    builder.appendEntry(object, builder.addString("count"), builder.addInteger(3));
    const auto set = builder.reserveSet();
    builder.appendElement(set, value);
    builder.appendElement(objects, set);
    builder.setRoot(objects);
    auto finished = builder.finish();
    ASSERT_TRUE(finished) << finished.error().describe();
    const Document& doc = *finished;

    ASSERT_EQ(doc.kind(objects), Kind::Array);
    const auto elements = doc.array(objects);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0], null);
    EXPECT_EQ(elements[1], object);
    EXPECT_EQ(elements[2], value);
    EXPECT_EQ(elements[3], set);
    const auto keys = doc.dictionaryKeys(object);
    const auto values = doc.dictionaryValues(object);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(doc.string(keys[0]), "name");
    EXPECT_EQ(doc.uid(values[0]), 2u);
    EXPECT_EQ(doc.string(keys[1]), "count");
    EXPECT_EQ(doc.integer(values[1]).signedValue(), 3);
    ASSERT_EQ(doc.set(set).size(), 1u);
    EXPECT_EQ(doc.set(set)[0], value);
    EXPECT_EQ(doc.count(object), 2u);
    EXPECT_EQ(doc.children(object).size(), 4u);
}

TEST(DocumentBuilder, FinishLeavesTheBuilderEmptyForReuse) {
    DocumentBuilder builder;
    builder.setRoot(builder.addInteger(1));
    ASSERT_TRUE(builder.finish());
    EXPECT_EQ(builder.size(), 0u);
    auto second = builder.finish();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "bplist.builder.root");
}

struct Misuse {
    const char* name;
    void (*build)(DocumentBuilder&);
    const char* code;
};

const Misuse kMisuses[] = {
    {"no-root", [](DocumentBuilder& b) { b.addNull(); }, "bplist.builder.root"},
    {"root-out-of-range",
     [](DocumentBuilder& b) {
         b.addNull();
         b.setRoot(5);
     },
     "bplist.builder.root"},
    {"invalid-utf8", [](DocumentBuilder& b) { b.setRoot(b.addString("\xC3\x28")); }, "bplist.builder.utf8"},
    {"encoded-surrogate", [](DocumentBuilder& b) { b.setRoot(b.addString("\xED\xA0\x80")); },
     "bplist.builder.utf8"},
    {"overlong-utf8", [](DocumentBuilder& b) { b.setRoot(b.addString("\xC0\xAF")); }, "bplist.builder.utf8"},
    {"keys-and-values-differ",
     [](DocumentBuilder& b) {
         const std::array<ObjectIndex, 1> keys{b.addString("k")};
         b.setRoot(b.addDictionary(keys, {}));
     },
     "bplist.builder.dictionary"},
    {"child-out-of-range",
     [](DocumentBuilder& b) {
         const std::array<ObjectIndex, 1> children{42};
         b.setRoot(b.addArray(children));
     },
     "bplist.builder.index"},
    {"append-to-whole-array",
     [](DocumentBuilder& b) {
         const auto array = b.addArray({});
         b.appendElement(array, b.addNull());
         b.setRoot(array);
     },
     "bplist.builder.not-reserved"},
    {"element-into-dictionary",
     [](DocumentBuilder& b) {
         const auto dictionary = b.reserveDictionary();
         b.appendElement(dictionary, b.addNull());
         b.setRoot(dictionary);
     },
     "bplist.builder.not-reserved"},
    {"entry-into-array",
     [](DocumentBuilder& b) {
         const auto array = b.reserveArray();
         b.appendEntry(array, b.addString("k"), b.addNull());
         b.setRoot(array);
     },
     "bplist.builder.not-reserved"},
    {"container-as-key",
     [](DocumentBuilder& b) {
         const auto dictionary = b.reserveDictionary();
         b.appendEntry(dictionary, b.addArray({}), b.addNull());
         b.setRoot(dictionary);
     },
     "bplist.builder.key"},
    {"array-contains-itself",
     [](DocumentBuilder& b) {
         const auto array = b.reserveArray();
         b.appendElement(array, array);
         b.setRoot(array);
     },
     "bplist.cycle"},
    {"cycle-through-three-containers",
     [](DocumentBuilder& b) {
         const auto a = b.reserveArray();
         const auto d = b.reserveDictionary();
         const auto s = b.reserveSet();
         b.appendElement(a, d);
         b.appendEntry(d, b.addString("k"), s);
         b.appendElement(s, a);
         b.setRoot(b.addArray(std::array<ObjectIndex, 1>{a}));
     },
     "bplist.cycle"},
};

class DocumentBuilderMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(DocumentBuilderMisuse, FinishReportsIt) {
    DocumentBuilder builder;
    GetParam().build(builder);
    auto result = builder.finish();
    ASSERT_FALSE(result) << GetParam().name;
    EXPECT_EQ(result.error().code, GetParam().code) << result.error().describe();
}

INSTANTIATE_TEST_SUITE_P(Table, DocumentBuilderMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& p) {
                             std::string name = p.param.name;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

TEST(DocumentBuilder, SharedChildrenAreNotACycle) {
    // A diamond repeated 40 levels deep: 2^40 paths, one object per level.
    DocumentBuilder builder;
    ObjectIndex level = builder.addString("leaf");
    for (int i = 0; i < 40; ++i) {
        const std::array<ObjectIndex, 2> twice{level, level};
        level = builder.addArray(twice);
    }
    builder.setRoot(level);
    auto doc = builder.finish();
    ASSERT_TRUE(doc) << doc.error().describe();
    EXPECT_EQ(doc->size(), 41u);
}

} // namespace
