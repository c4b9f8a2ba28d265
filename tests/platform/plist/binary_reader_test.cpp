// Tests of readBinaryPlist: what real files hold, the edges of the format, and a table of hostile inputs, one
// or more per hardening rule, each asserting its error code.
#include "platform/plist/binary_reader.h"
#include "tests/platform/plist/plist_test_support.h"
#include "tests/support/shared_fixtures.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::plist::Document;
using platform::plist::Integer;
using platform::plist::Kind;
using platform::plist::readBinaryPlist;
using platform::plist::ReaderLimits;
using plist_test::assemble;
using plist_test::Bytes;
using plist_test::bytesOf;
using plist_test::Trailer;

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(int byte, std::size_t count) {
    return Bytes(count, static_cast<std::byte>(byte));
}

// A file whose byte at `at` (negative: from the end) is replaced.
Bytes patched(Bytes bytes, long at, int value) {
    const auto position = at < 0 ? static_cast<long>(bytes.size()) + at : at;
    bytes.at(static_cast<std::size_t>(position)) = static_cast<std::byte>(value);
    return bytes;
}

// Arrays nested `levels` deep, the innermost empty, with references just wide enough.
Bytes nestedArrays(std::size_t levels) {
    const int width = levels <= 0x10000 ? 2 : 3;
    std::vector<Bytes> objects;
    for (std::size_t i = 0; i + 1 < levels; ++i) {
        Bytes array = bytesOf({0xA1});
        for (int k = width - 1; k >= 0; --k) {
            array.push_back(static_cast<std::byte>((i + 1) >> (8 * k)));
        }
        objects.push_back(array);
    }
    objects.push_back(bytesOf({0xA0}));
    Trailer trailer;
    trailer.refSize = static_cast<std::uint8_t>(width);
    return assemble(objects, trailer);
}

std::filesystem::path fixtureFolder() {
    return test_support::appleFixtureFolder();
}

std::vector<std::filesystem::path> fixtures() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fixtureFolder(), error)) {
        if (entry.path().extension() != ".md") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BinaryReader, EveryAppleFixtureParses) {
    const auto files = fixtures();
    if (files.empty()) {
        GTEST_SKIP() << "no fixtures at " << fixtureFolder() << "; the shared folder is absent";
    }
    for (const auto& file : files) {
        const Bytes bytes = plist_test::readFile(file);
        auto doc = readBinaryPlist(bytes);
        ASSERT_TRUE(doc) << file.filename() << ": " << doc.error().describe();
        // Every fixture is a keyed archive: a dictionary at the root with an `$objects` array.
        ASSERT_EQ(doc->kind(doc->root()), Kind::Dictionary) << file.filename();
        bool hasObjects = false;
        const auto keys = doc->dictionaryKeys(doc->root());
        const auto values = doc->dictionaryValues(doc->root());
        for (std::size_t n = 0; n < keys.size(); ++n) {
            if (doc->string(keys[n]) == "$objects") {
                hasObjects = doc->kind(values[n]) == Kind::Array;
            }
        }
        EXPECT_TRUE(hasObjects) << file.filename();
    }
}

TEST(BinaryReader, CircularFixtureParsesBecauseItsCycleRunsThroughUids) {
    // The edited archive points its root object's "recursive" key back at the root by UID: a reference in the
    // keyed-archive sense, not a container reference, so the property list itself is a tree.
    const auto file = fixtureFolder() / "bpylist2-circular_archive.plist";
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << file << " is absent";
    }
    auto doc = readBinaryPlist(plist_test::readFile(file));
    ASSERT_TRUE(doc) << doc.error().describe();
}

TEST(BinaryReader, SixteenByteIntegersAndNumberKeysOfTheLargeFixture) {
    const auto file = fixtureFolder() / "libnska-nsarray_gpucounters.bplist";
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << file << " is absent";
    }
    auto doc = readBinaryPlist(plist_test::readFile(file));
    ASSERT_TRUE(doc) << doc.error().describe();
    std::size_t wide = 0;
    std::size_t utf16 = 0;
    for (platform::plist::ObjectIndex i = 0; i < doc->size(); ++i) {
        if (doc->kind(i) == Kind::Integer && doc->integer(i).isWide) {
            ++wide;
            EXPECT_LE(doc->integer(i).unsignedValue(), 3u);
        }
        if (doc->kind(i) == Kind::String) {
            const auto text = doc->string(i);
            utf16 += std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }) ? 1 : 0;
        }
    }
    EXPECT_GT(wide, 0u) << "the file is known to hold 16-byte integers";
    EXPECT_GT(utf16, 0u) << "the file is known to hold non-ASCII strings";
}

TEST(BinaryReader, ValuesAtTheEdgesOfTheFormat) {
    struct Case {
        const char* name;
        Bytes object;
        Kind kind;
        std::function<bool(const Document&)> check;
    };
    const Case cases[] = {
        {"8-byte integer is signed", cat(bytesOf({0x13}), repeat(0xFF, 8)), Kind::Integer,
         [](const Document& d) { return d.integer(0) == Integer::fromSigned(-1); }},
        {"4-byte integer is unsigned", bytesOf({0x12, 0xFF, 0xFF, 0xFF, 0xFF}), Kind::Integer,
         [](const Document& d) { return d.integer(0) == Integer::fromSigned(0xFFFFFFFFll); }},
        {"16-byte integer with zero high half", cat(cat(bytesOf({0x14}), repeat(0, 8)), repeat(0xFF, 8)),
         Kind::Integer,
         [](const Document& d) {
             return d.integer(0).unsignedValue() == std::numeric_limits<std::uint64_t>::max() &&
                    d.integer(0).isWide && !d.integer(0).isNegative;
         }},
        {"16-byte integer that is a negative 64-bit value",
         cat(cat(bytesOf({0x14}), repeat(0xFF, 8)), bytesOf({0x80, 0, 0, 0, 0, 0, 0, 0})), Kind::Integer,
         [](const Document& d) {
             return d.integer(0) == Integer{0x8000000000000000ull, true, true} &&
                    d.integer(0).signedValue() == std::numeric_limits<std::int64_t>::min();
         }},
        {"4-byte real stays a float", bytesOf({0x22, 0x3D, 0xCC, 0xCC, 0xCD}), Kind::Real,
         [](const Document& d) {
             return d.real(0).isFloat32 && d.real(0).value == static_cast<double>(0.1f);
         }},
        {"date before 2001", bytesOf({0x33, 0xC1, 0xCD, 0x27, 0xE4, 0x40, 0, 0, 0}), Kind::Date,
         [](const Document& d) { return d.date(0) == -978307200.0; }},
        {"UID of 16 bytes with a small value", cat(bytesOf({0x8F}), cat(repeat(0, 15), bytesOf({7}))),
         Kind::Uid, [](const Document& d) { return d.uid(0) == 7; }},
        {"UID of 3 bytes", bytesOf({0x82, 0x01, 0x02, 0x03}), Kind::Uid,
         [](const Document& d) { return d.uid(0) == 0x010203; }},
        {"UTF-16 surrogate pair and NUL", bytesOf({0x63, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00}), Kind::String,
         [](const Document& d) { return d.string(0) == std::string("\xF0\x9F\x98\x80\0", 5); }},
        {"UTF-16 text that is all ASCII", bytesOf({0x62, 0x00, 0x61, 0x00, 0x62}), Kind::String,
         [](const Document& d) { return d.string(0) == "ab"; }},
        {"count in a 2-byte integer", cat(bytesOf({0x4F, 0x11, 0x00, 0x10}), repeat(0xAB, 16)), Kind::Data,
         [](const Document& d) { return d.data(0).size() == 16; }},
        {"count in an 8-byte integer",
         cat(bytesOf({0x5F, 0x13, 0, 0, 0, 0, 0, 0, 0, 2}), bytesOf({'h', 'i'})), Kind::String,
         [](const Document& d) { return d.string(0) == "hi"; }},
        {"null", bytesOf({0x00}), Kind::Null, [](const Document&) { return true; }},
        {"empty dictionary", bytesOf({0xD0}), Kind::Dictionary,
         [](const Document& d) { return d.count(0) == 0; }},
    };
    for (const Case& c : cases) {
        auto doc = readBinaryPlist(assemble({c.object}));
        ASSERT_TRUE(doc) << c.name << ": " << doc.error().describe();
        EXPECT_EQ(doc->kind(0), c.kind) << c.name;
        EXPECT_TRUE(c.check(*doc)) << c.name;
    }
}

TEST(BinaryReader, SetsAndNumberKeysAndSharedObjects) {
    // [ {1: "x", true: "x"}, set("x") ] with "x" stored once and referenced three times.
    auto doc =
        readBinaryPlist(assemble({bytesOf({0xA2, 1, 2}), bytesOf({0xD2, 3, 4, 5, 5}), bytesOf({0xC1, 5}),
                                  bytesOf({0x10, 1}), bytesOf({0x09}), bytesOf({0x51, 'x'})}));
    ASSERT_TRUE(doc) << doc.error().describe();
    const auto root = doc->array(doc->root());
    ASSERT_EQ(root.size(), 2u);
    const auto keys = doc->dictionaryKeys(root[0]);
    const auto values = doc->dictionaryValues(root[0]);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(doc->integer(keys[0]).unsignedValue(), 1u);
    EXPECT_TRUE(doc->boolean(keys[1]));
    EXPECT_EQ(values[0], values[1]) << "one file object stays one document object";
    ASSERT_EQ(doc->kind(root[1]), Kind::Set);
    EXPECT_EQ(doc->set(root[1])[0], values[0]);
    EXPECT_EQ(doc->size(), 6u);
}

TEST(BinaryReader, SharingIsNeverExpanded) {
    // 60 levels of arrays holding their child twice: 2^60 paths, 61 objects.
    std::vector<Bytes> objects;
    for (int i = 0; i < 60; ++i) {
        objects.push_back(bytesOf({0xA2, i + 1, i + 1}));
    }
    objects.push_back(bytesOf({0x51, 'z'}));
    auto doc = readBinaryPlist(assemble(objects));
    ASSERT_TRUE(doc) << doc.error().describe();
    EXPECT_EQ(doc->size(), 61u);
}

TEST(BinaryReader, ToleratesWhatRealWritersLeave) {
    // Unreferenced objects (here one with an undefined marker), 3-byte offsets and 3-byte references.
    Trailer trailer;
    trailer.offsetSize = 3;
    trailer.refSize = 3;
    auto doc = readBinaryPlist(assemble(
        {bytesOf({0xA1, 0, 0, 2}), bytesOf({0xFF, 0xFF}), bytesOf({0x09}), bytesOf({0x08})}, trailer));
    ASSERT_TRUE(doc) << doc.error().describe();
    EXPECT_EQ(doc->size(), 2u);
    EXPECT_TRUE(doc->boolean(doc->array(doc->root())[0]));
}

TEST(BinaryReader, DepthLimitIsExact) {
    EXPECT_TRUE(readBinaryPlist(nestedArrays(512)));
    auto deeper = readBinaryPlist(nestedArrays(513));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().code, "bplist.limit.depth");
}

TEST(BinaryReader, HundredThousandLevelsNeedNoCallStack) {
    ReaderLimits limits;
    limits.maxDepth = 200000;
    // 100,000 levels would overflow a recursive reader's stack; ours walks with its own.
    auto doc = readBinaryPlist(nestedArrays(100000), limits);
    ASSERT_TRUE(doc) << doc.error().describe();
    EXPECT_EQ(doc->size(), 100000u);
}

struct Hostile {
    const char* name;
    Bytes bytes;
    const char* code;
    ReaderLimits limits = {};
};

ReaderLimits limitsWith(void (*set)(ReaderLimits&)) {
    ReaderLimits limits;
    set(limits);
    return limits;
}

std::vector<Hostile> hostileInputs() {
    const Bytes one = assemble({bytesOf({0x08})}); // a valid one-object file: 8 + 1 + 1 + 32 bytes
    Trailer noObjects;
    noObjects.numObjects = 0;
    Trailer topPastEnd;
    topPastEnd.topObject = 1;
    Trailer tableInHeader;
    tableInHeader.tableOffset = 8;
    Trailer tableInTrailer;
    tableInTrailer.tableOffset = 10;
    Trailer wrappingCount;
    wrappingCount.numObjects = 0x8000000000000001ull; // x 2 wraps to 2
    wrappingCount.offsetSize = 2;
    Trailer oneByteOffsets;
    oneByteOffsets.offsetSize = 1;
    Trailer twoObjects;
    twoObjects.numObjects = 2;

    std::vector<Bytes> manyObjects(257, bytesOf({0x08}));
    Trailer oneByteRefs;
    oneByteRefs.refSize = 1;

    return {
        // The trailer, field by field.
        {"shorter-than-header-and-trailer", cat(bytesOf(std::string("bplist00")), repeat(0, 32)),
         "bplist.header.length"},
        {"wrong-magic", patched(one, 7, '1'), "bplist.header.magic"},
        {"not-a-plist-at-all", patched(one, 0, '<'), "bplist.header.magic"},
        {"offset-size-zero", patched(one, -26, 0), "bplist.trailer.offset-size"},
        {"offset-size-nine", patched(one, -26, 9), "bplist.trailer.offset-size"},
        {"ref-size-zero", patched(one, -25, 0), "bplist.trailer.ref-size"},
        {"ref-size-nine", patched(one, -25, 9), "bplist.trailer.ref-size"},
        {"no-objects", assemble({bytesOf({0x08})}, noObjects), "bplist.trailer.object-count"},
        {"top-object-past-table", assemble({bytesOf({0x08})}, topPastEnd), "bplist.trailer.top-object"},
        {"table-offset-in-header", assemble({bytesOf({0x08})}, tableInHeader), "bplist.trailer.table-offset"},
        {"table-offset-in-trailer", assemble({bytesOf({0x08})}, tableInTrailer),
         "bplist.trailer.table-offset"},
        {"offset-table-size-wraps", assemble({bytesOf({0x08})}, wrappingCount), "bplist.trailer.length",
         limitsWith([](ReaderLimits& l) { l.maxObjects = std::numeric_limits<std::uint64_t>::max(); })},
        {"more-objects-than-offsets", assemble({bytesOf({0x08})}, twoObjects), "bplist.trailer.length"},
        {"bytes-between-table-and-trailer",
         cat(cat(Bytes(one.begin(), one.end() - 32), bytesOf({0})), Bytes(one.end() - 32, one.end())),
         "bplist.trailer.length"},
        {"refs-too-narrow-for-object-count", assemble(manyObjects, oneByteRefs), "bplist.trailer.ref-size"},
        {"offsets-too-narrow-for-table",
         assemble({cat(bytesOf({0x4F, 0x11, 0x01, 0x2C}), repeat(0, 300))}, oneByteOffsets),
         "bplist.trailer.offset-size"},
        // Offset-table entries.
        {"offset-into-header", assemble({bytesOf({0x08})}, {}, {{0, 3}}), "bplist.offset.range"},
        {"offset-into-offset-table", assemble({bytesOf({0x08})}, {}, {{0, 9}}), "bplist.offset.range"},
        {"child-offset-past-table", assemble({bytesOf({0xA1, 1}), bytesOf({0x08})}, {}, {{1, 200}}),
         "bplist.offset.range"},
        // Payloads and counts against the bytes that exist.
        {"string-longer-than-file", assemble({bytesOf({0x5F, 0x10, 0xFF, 'a'})}), "bplist.object.truncated"},
        {"data-count-in-nibble-past-end", assemble({bytesOf({0x4E, 1, 2})}), "bplist.object.truncated"},
        {"array-count-huge",
         assemble({bytesOf({0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
         "bplist.object.truncated"},
        {"dictionary-count-huge", assemble({bytesOf({0xDF, 0x12, 0x40, 0, 0, 0, 1, 1})}),
         "bplist.object.truncated"},
        {"utf16-count-wraps-when-doubled",
         assemble({bytesOf({0x6F, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 'a'})}), "bplist.object.truncated"},
        {"count-integer-cut-short", assemble({bytesOf({0x5F, 0x13, 0, 0})}), "bplist.object.truncated"},
        {"count-marker-missing", assemble({bytesOf({0x5F})}), "bplist.object.truncated"},
        {"count-is-a-real", assemble({bytesOf({0x5F, 0x23, 0, 0, 0, 0, 0, 0, 0, 1, 'a'})}),
         "bplist.object.count"},
        {"count-is-a-16-byte-integer", assemble({cat(bytesOf({0x5F, 0x14}), repeat(0, 17))}),
         "bplist.object.count"},
        {"integer-cut-short", assemble({bytesOf({0x13, 0, 0})}), "bplist.object.truncated"},
        {"real-cut-short", assemble({bytesOf({0x23, 0, 0, 0})}), "bplist.object.truncated"},
        {"date-cut-short", assemble({bytesOf({0x33, 0})}), "bplist.object.truncated"},
        {"uid-cut-short", assemble({bytesOf({0x83, 0, 1})}), "bplist.object.truncated"},
        {"array-refs-cut-short", assemble({bytesOf({0xA3, 0})}), "bplist.object.truncated"},
        {"aliased-offsets-multiply-an-array",
         assemble({bytesOf({0xA3, 1, 2, 3}),
                   cat(bytesOf({0xAF, 0x10, 40}), repeat(4, 40)),
                   {},
                   {},
                   bytesOf({0x09})},
                  {}, {{2, 12}, {3, 12}}),
         "bplist.object.overlap"},
        {"overlapping-strings",
         // Three references to strings starting one byte apart inside one 60-byte string.
         assemble({bytesOf({0xA3, 1, 2, 3}), cat(bytesOf({0x5F, 0x10, 60}), repeat(0x5A, 60)), {}, {}}, {},
                  {{2, 15}, {3, 16}}),
         "bplist.object.overlap"},
        // References.
        {"reference-past-object-table", assemble({bytesOf({0xA1, 5}), bytesOf({0x08})}),
         "bplist.object.reference"},
        {"dictionary-value-reference-past-table", assemble({bytesOf({0xD1, 1, 9}), bytesOf({0x51, 'k'})}),
         "bplist.object.reference"},
        // Depth.
        {"nesting-deeper-than-limit", nestedArrays(600), "bplist.limit.depth"},
        {"nesting-deeper-than-caller-allows", nestedArrays(3), "bplist.limit.depth",
         limitsWith([](ReaderLimits& l) { l.maxDepth = 2; })},
        // Cycles through container references.
        {"array-contains-itself", assemble({bytesOf({0xA1, 0})}), "bplist.cycle"},
        {"two-arrays-contain-each-other", assemble({bytesOf({0xA1, 1}), bytesOf({0xA1, 0})}), "bplist.cycle"},
        {"dictionary-value-is-its-ancestor",
         assemble({bytesOf({0xA1, 1}), bytesOf({0xD1, 2, 3}), bytesOf({0x51, 'k'}), bytesOf({0xC1, 1})}),
         "bplist.cycle"},
        // Keys that are containers (this layer refuses them; the archive layer checks its own dictionaries).
        {"array-as-dictionary-key", assemble({bytesOf({0xD1, 1, 2}), bytesOf({0xA0}), bytesOf({0x08})}),
         "bplist.dictionary.key"},
        {"already-read-array-as-key",
         assemble({bytesOf({0xA2, 1, 2}), bytesOf({0xA0}), bytesOf({0xD1, 1, 3}), bytesOf({0x08})}),
         "bplist.dictionary.key"},
        // Markers and encodings.
        {"integer-of-32-bytes", assemble({cat(bytesOf({0x15}), repeat(0, 32))}), "bplist.integer.size"},
        {"wide-integer-beyond-64-bits", assemble({cat(cat(bytesOf({0x14}), repeat(0, 7)), repeat(1, 9))}),
         "bplist.integer.range"},
        {"wide-integer-with-sign-but-small-low-half",
         assemble({cat(cat(bytesOf({0x14}), repeat(0xFF, 8)), repeat(0, 8))}), "bplist.integer.range"},
        {"real-of-2-bytes", assemble({bytesOf({0x21, 0, 0})}), "bplist.real.size"},
        {"real-of-16-bytes", assemble({cat(bytesOf({0x24}), repeat(0, 16))}), "bplist.real.size"},
        {"date-of-4-bytes", assemble({bytesOf({0x32, 0, 0, 0, 0})}), "bplist.date.size"},
        {"fill-byte", assemble({bytesOf({0x0F})}), "bplist.object.marker"},
        {"bplist1x-url", assemble({bytesOf({0x0C, 0x51, 'a'})}), "bplist.object.marker"},
        {"bplist1x-uuid", assemble({cat(bytesOf({0x0D}), repeat(0, 16))}), "bplist.object.marker"},
        {"bplist1x-ordered-set", assemble({bytesOf({0x0E})}), "bplist.object.marker"},
        {"bplist1x-utf8-string", assemble({bytesOf({0x71, 'a'})}), "bplist.object.marker"},
        {"bplist1x-set-marker", assemble({bytesOf({0xB0})}), "bplist.object.marker"},
        {"undefined-marker-0x01", assemble({bytesOf({0x01})}), "bplist.object.marker"},
        {"undefined-marker-0x90", assemble({bytesOf({0x90})}), "bplist.object.marker"},
        {"undefined-marker-0xe0", assemble({bytesOf({0xE0})}), "bplist.object.marker"},
        {"undefined-marker-0xff", assemble({bytesOf({0xFF})}), "bplist.object.marker"},
        {"ascii-string-with-high-byte", assemble({bytesOf({0x52, 'a', 0xE9})}), "bplist.string.non-ascii"},
        {"lone-high-surrogate-at-end", assemble({bytesOf({0x61, 0xD8, 0x3D})}), "bplist.string.surrogate"},
        {"high-surrogate-before-a-letter", assemble({bytesOf({0x62, 0xD8, 0x3D, 0x00, 0x41})}),
         "bplist.string.surrogate"},
        {"lone-low-surrogate", assemble({bytesOf({0x61, 0xDE, 0x00})}), "bplist.string.surrogate"},
        {"uid-above-32-bits", assemble({bytesOf({0x84, 1, 0, 0, 0, 0})}), "bplist.uid.range"},
        // Limits of the one struct.
        {"input-larger-than-allowed", one, "bplist.limit.input-size",
         limitsWith([](ReaderLimits& l) { l.maxInputBytes = 41; })},
        {"more-objects-than-allowed", assemble({bytesOf({0xA1, 1}), bytesOf({0x08})}), "bplist.limit.objects",
         limitsWith([](ReaderLimits& l) { l.maxObjects = 1; })},
        {"container-larger-than-allowed", assemble({bytesOf({0xA3, 1, 1, 1}), bytesOf({0x08})}),
         "bplist.limit.container", limitsWith([](ReaderLimits& l) { l.maxContainerCount = 2; })},
        {"payload-larger-than-allowed",
         assemble({bytesOf({0xA2, 1, 2}), bytesOf({0x53, 'a', 'b', 'c'}), bytesOf({0x43, 1, 2, 3})}),
         "bplist.limit.payload", limitsWith([](ReaderLimits& l) { l.maxPayloadBytes = 5; })},
    };
}

void PrintTo(const Hostile& input, std::ostream* out) {
    *out << input.name;
}

class HostileInput : public testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, IsRejectedWithItsCode) {
    const Hostile& input = GetParam();
    auto result = readBinaryPlist(input.bytes, input.limits);
    ASSERT_FALSE(result) << "accepted; size " << result->size();
    EXPECT_EQ(result.error().code, input.code) << result.error().describe();
    // The message locates the defect: an offset, an index, a size or a count.
    EXPECT_TRUE(std::any_of(result.error().message.begin(), result.error().message.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    })) << result.error().describe();
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(hostileInputs()),
                         [](const testing::TestParamInfo<Hostile>& p) {
                             std::string name = p.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(BinaryReader, EveryPrefixOfAFileFailsCleanly) {
    // Truncation anywhere: each prefix moves the trailer onto other bytes.
    const auto file = fixtureFolder() / "goios-nsvalue.bin";
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << file << " is absent";
    }
    const Bytes bytes = plist_test::readFile(file);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        auto result = readBinaryPlist(std::span(bytes.data(), length));
        EXPECT_FALSE(result) << "prefix of " << length << " bytes";
    }
}

} // namespace
