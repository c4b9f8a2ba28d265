// Tests of writeBinaryPlist against bytes computed by hand from the bplist00 layout.
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "tests/platform/plist/plist_test_support.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using platform::plist::Document;
using platform::plist::DocumentBuilder;
using platform::plist::Integer;
using platform::plist::ObjectIndex;
using plist_test::Bytes;
using plist_test::fromHex;
using plist_test::toHex;

// A big-endian field of the 32-byte trailer, `at` bytes from its start.
std::uint64_t trailerField(const Bytes& file, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | std::to_integer<std::uint64_t>(file[file.size() - 32 + at + i]);
    }
    return value;
}
std::uint64_t offsetSize(const Bytes& file) {
    return trailerField(file, 6, 1);
}
std::uint64_t refSize(const Bytes& file) {
    return trailerField(file, 7, 1);
}
std::uint64_t objectCount(const Bytes& file) {
    return trailerField(file, 8, 8);
}

Document finished(DocumentBuilder& builder) {
    auto doc = builder.finish();
    EXPECT_TRUE(doc) << doc.error().describe();
    return doc ? std::move(*doc) : Document();
}

TEST(BinaryWriter, SmallArrayMatchesTheLayoutByteForByte) {
    DocumentBuilder builder;
    const std::array<ObjectIndex, 3> children{builder.addBoolean(true), builder.addInteger(1),
                                              builder.addString("a")};
    builder.setRoot(builder.addArray(children));
    const Bytes expected = fromHex("62706c6973743030"   // bplist00
                                   "a3 01 02 03"        // 8: array of refs 1, 2, 3
                                   "09"                 // 12: true
                                   "10 01"              // 13: 1
                                   "51 61"              // 15: "a"
                                   "08 0c 0d 0f"        // 17: offset table
                                   "000000000000 01 01" // offset size 1, ref size 1
                                   "0000000000000004"   // 4 objects
                                   "0000000000000000"   // top object 0
                                   "0000000000000011"); // table at 17
    EXPECT_EQ(toHex(writeBinaryPlist(finished(builder))), toHex(expected));
}

TEST(BinaryWriter, DictionaryPutsTheRootFirstThenKeysThenValues) {
    DocumentBuilder builder;
    const std::array<ObjectIndex, 2> keys{builder.addString("b"), builder.addString("a")};
    const std::array<ObjectIndex, 2> values{builder.addInteger(2), builder.addArray({})};
    builder.setRoot(builder.addDictionary(keys, values));
    const Bytes expected = fromHex("62706c6973743030"
                                   "d2 01 02 03 04" // 8: {refs 1,2 : refs 3,4}
                                   "51 62"          // 13: "b"
                                   "51 61"          // 15: "a"
                                   "10 02"          // 17: 2
                                   "a0"             // 19: []
                                   "08 0d 0f 11 13"
                                   "000000000000 01 01 0000000000000005 0000000000000000 0000000000000014");
    EXPECT_EQ(toHex(writeBinaryPlist(finished(builder))), toHex(expected));
}

// The object bytes of a document whose root is the one scalar `add` makes.
std::string scalarBytes(const std::function<ObjectIndex(DocumentBuilder&)>& add) {
    DocumentBuilder builder;
    builder.setRoot(add(builder));
    const Bytes file = writeBinaryPlist(finished(builder));
    // header, the object, a 1-byte offset table entry, trailer
    return toHex(Bytes(file.begin() + 8, file.end() - 33));
}

struct ScalarCase {
    const char* name;
    std::function<ObjectIndex(DocumentBuilder&)> add;
    const char* hex;
};

TEST(BinaryWriter, ScalarsUseTheNarrowestEncoding) {
    const std::string fifteen(15, 'x');
    const ScalarCase cases[] = {
        {"zero", [](DocumentBuilder& b) { return b.addInteger(0); }, "1000"},
        {"255", [](DocumentBuilder& b) { return b.addInteger(255); }, "10ff"},
        {"256", [](DocumentBuilder& b) { return b.addInteger(256); }, "110100"},
        {"65535", [](DocumentBuilder& b) { return b.addInteger(65535); }, "11ffff"},
        {"65536", [](DocumentBuilder& b) { return b.addInteger(65536); }, "1200010000"},
        {"2^32-1", [](DocumentBuilder& b) { return b.addInteger(0xFFFFFFFFll); }, "12ffffffff"},
        {"2^32", [](DocumentBuilder& b) { return b.addInteger(0x100000000ll); }, "130000000100000000"},
        {"minus one", [](DocumentBuilder& b) { return b.addInteger(-1); }, "13ffffffffffffffff"},
        {"int64 min",
         [](DocumentBuilder& b) { return b.addInteger(std::numeric_limits<std::int64_t>::min()); },
         "138000000000000000"},
        {"int64 max",
         [](DocumentBuilder& b) { return b.addUnsigned(std::numeric_limits<std::int64_t>::max()); },
         "137fffffffffffffff"},
        {"int64 max + 1", [](DocumentBuilder& b) { return b.addUnsigned(0x8000000000000000ull); },
         "1400000000000000008000000000000000"},
        {"uint64 max",
         [](DocumentBuilder& b) { return b.addUnsigned(std::numeric_limits<std::uint64_t>::max()); },
         "140000000000000000ffffffffffffffff"},
        {"small kept wide",
         [](DocumentBuilder& b) {
             return b.addInteger(Integer{3, false, true});
         },
         "1400000000000000000000000000000003"},
        {"negative kept wide",
         [](DocumentBuilder& b) {
             return b.addInteger(Integer{~0ull, true, true});
         },
         "14ffffffffffffffffffffffffffffffff"},
        {"float 0.1", [](DocumentBuilder& b) { return b.addFloat32(0.1f); }, "223dcccccd"},
        {"double 1.0 stays a real", [](DocumentBuilder& b) { return b.addReal(1.0); }, "233ff0000000000000"},
        {"date before 2001", [](DocumentBuilder& b) { return b.addDate(-1.0); }, "33bff0000000000000"},
        {"null", [](DocumentBuilder& b) { return b.addNull(); }, "00"},
        {"false", [](DocumentBuilder& b) { return b.addBoolean(false); }, "08"},
        {"empty string", [](DocumentBuilder& b) { return b.addString(""); }, "50"},
        {"fifteen characters", [&](DocumentBuilder& b) { return b.addString(fifteen); },
         "5f100f787878787878787878787878787878"},
        {"latin text as UTF-16", [](DocumentBuilder& b) { return b.addString("\xC3\xA9"); }, "6100e9"},
        {"astral text as a surrogate pair",
         [](DocumentBuilder& b) { return b.addString("\xF0\x9F\x98\x80"); }, "62d83dde00"},
        {"data", [](DocumentBuilder& b) { return b.addData(fromHex("010203")); }, "43010203"},
        {"uid 5", [](DocumentBuilder& b) { return b.addUid(5); }, "8005"},
        {"uid 256", [](DocumentBuilder& b) { return b.addUid(256); }, "810100"},
        {"uid 70000", [](DocumentBuilder& b) { return b.addUid(70000); }, "8300011170"},
        {"empty array", [](DocumentBuilder& b) { return b.addArray({}); }, "a0"},
    };
    for (const ScalarCase& c : cases) {
        EXPECT_EQ(scalarBytes(c.add), c.hex) << c.name;
    }
}

TEST(BinaryWriter, ReferenceWidthGrowsAtTwoHundredFiftySixObjects) {
    // Apple's writer sizes references by the object count itself: 255 objects take 1 byte, 256 take 2.
    for (const auto& [objects, width] : {std::pair{255u, 1u}, std::pair{256u, 2u}}) {
        DocumentBuilder builder;
        std::vector<ObjectIndex> children;
        for (unsigned i = 0; i + 1 < objects; ++i) {
            children.push_back(builder.addInteger(i));
        }
        builder.setRoot(builder.addArray(children));
        const Bytes file = writeBinaryPlist(finished(builder));
        EXPECT_EQ(refSize(file), width) << objects << " objects";
        EXPECT_EQ(objectCount(file), objects);
    }
}

TEST(BinaryWriter, OffsetWidthFollowsTheTableOffset) {
    DocumentBuilder builder;
    builder.setRoot(builder.addData(Bytes(300, std::byte{0x5A})));
    const Bytes file = writeBinaryPlist(finished(builder));
    // 8 + 4 (marker 4F, count 11 01 2C) + 300 = 312: the table offset needs 2 bytes, so does each entry.
    EXPECT_EQ(offsetSize(file), 2u);
    EXPECT_EQ(file.size(), 312u + 2 + 32);
}

TEST(BinaryWriter, SharedAndEqualObjectsAreWrittenOnce) {
    DocumentBuilder builder;
    const auto inner = builder.addArray(std::array<ObjectIndex, 1>{builder.addString("x")});
    const std::array<ObjectIndex, 6> children{inner,
                                              inner,
                                              builder.addString("same"),
                                              builder.addString("same"),
                                              builder.addBoolean(true),
                                              builder.addBoolean(true)};
    builder.setRoot(builder.addArray(children));
    const Bytes file = writeBinaryPlist(finished(builder));
    // root, inner, "x", "same", true
    EXPECT_EQ(objectCount(file), 5u);
    EXPECT_EQ(toHex(Bytes(file.begin() + 8, file.begin() + 15)), "a6010103030404");
}

TEST(BinaryWriter, DistinctUidsAndDistinctNumberKindsStayDistinct) {
    DocumentBuilder builder;
    const std::array<ObjectIndex, 7> children{
        builder.addUid(1),        builder.addUid(1),     builder.addInteger(1), builder.addReal(1.0),
        builder.addFloat32(1.0f), builder.addReal(-0.0), builder.addReal(0.0)};
    builder.setRoot(builder.addArray(children));
    const Bytes file = writeBinaryPlist(finished(builder));
    EXPECT_EQ(objectCount(file), 8u);
}

TEST(BinaryWriter, SameDocumentGivesSameBytes) {
    auto make = [] {
        DocumentBuilder builder;
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (int i = 0; i < 50; ++i) {
            keys.push_back(builder.addString("key" + std::to_string(i)));
            values.push_back(builder.addReal(i * 0.5));
        }
        builder.setRoot(builder.addDictionary(keys, values));
        return finished(builder);
    };
    EXPECT_EQ(writeBinaryPlist(make()), writeBinaryPlist(make()));
}

TEST(BinaryWriter, EmptyDocumentIsASingleNull) {
    const Bytes file = writeBinaryPlist(Document());
    EXPECT_EQ(toHex(file), "62706c697374303000"
                           "08"
                           "000000000000010100000000000000010000000000000000"
                           "0000000000000009");
}

} // namespace
