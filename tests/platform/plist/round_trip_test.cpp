// Tests that what the writer produces the reader gives back unchanged, for every kind and for real archives.
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "tests/platform/plist/plist_test_support.h"
#include "tests/support/shared_fixtures.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace {

using platform::plist::Document;
using platform::plist::DocumentBuilder;
using platform::plist::Integer;
using platform::plist::Kind;
using platform::plist::ObjectIndex;
using platform::plist::readBinaryPlist;
using platform::plist::sameContents;
using platform::plist::writeBinaryPlist;

Document reread(const Document& document) {
    auto back = readBinaryPlist(writeBinaryPlist(document));
    EXPECT_TRUE(back) << back.error().describe();
    return back ? std::move(*back) : Document();
}

TEST(RoundTrip, EveryKindComesBackAsWritten) {
    DocumentBuilder b;
    std::vector<ObjectIndex> values = {
        b.addNull(),
        b.addBoolean(false),
        b.addBoolean(true),
        b.addInteger(0),
        b.addInteger(-1),
        b.addInteger(std::numeric_limits<std::int64_t>::min()),
        b.addInteger(std::numeric_limits<std::int64_t>::max()),
        b.addUnsigned(std::numeric_limits<std::uint64_t>::max()),
        b.addUnsigned(0x8000000000000000ull),
        b.addInteger(Integer{2, false, true}),
        b.addInteger(Integer{static_cast<std::uint64_t>(-5), true, true}),
        b.addFloat32(0.1f),
        b.addFloat32(-std::numeric_limits<float>::infinity()),
        b.addReal(0.1),
        b.addReal(1.0),
        b.addReal(-0.0),
        b.addReal(std::numeric_limits<double>::quiet_NaN()),
        b.addReal(std::numeric_limits<double>::denorm_min()),
        b.addDate(-978307200.5), // 1970-01-01, half a second before
        b.addDate(1e9),
        b.addData({}),
        b.addData(plist_test::fromHex("00ff00ff")),
        b.addString(""),
        b.addString("plain ASCII with a NUL \0 inside"),
        b.addString(std::string("nul\0inside", 10)),
        b.addString("\xE2\x82\xAC uro"),
        b.addString("\xF0\x9F\x98\x80\xF0\x90\x80\x80 astral"),
        b.addString(std::string(20000, 'x')),
        b.addUid(0),
        b.addUid(255),
        b.addUid(65536),
        b.addUid(std::numeric_limits<std::uint32_t>::max()),
    };
    const std::size_t scalars = values.size();
    values.push_back(b.addArray({}));
    values.push_back(b.addSet(std::array<ObjectIndex, 2>{values[3], values[4]}));
    values.push_back(b.addDictionary(std::array<ObjectIndex, 3>{values[22], values[3], values[2]},
                                     std::array<ObjectIndex, 3>{values[1], values[0], values[28]}));
    b.setRoot(b.addArray(values));
    auto built = b.finish();
    ASSERT_TRUE(built) << built.error().describe();

    const Document back = reread(*built);
    EXPECT_TRUE(sameContents(*built, back));
    const auto elements = back.array(back.root());
    ASSERT_EQ(elements.size(), values.size());
    for (std::size_t n = 0; n < scalars; ++n) {
        EXPECT_EQ(back.kind(elements[n]), built->kind(values[n])) << "element " << n;
    }
    EXPECT_EQ(back.integer(elements[7]).unsignedValue(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(back.real(elements[11]).isFloat32);
    EXPECT_EQ(back.real(elements[11]).value, static_cast<double>(0.1f));
    EXPECT_FALSE(back.real(elements[13]).isFloat32);
    EXPECT_TRUE(std::signbit(back.real(elements[15]).value));
    EXPECT_TRUE(std::isnan(back.real(elements[16]).value));
    EXPECT_EQ(back.date(elements[18]), -978307200.5);
    EXPECT_EQ(back.string(elements[24]), std::string("nul\0inside", 10));
    EXPECT_EQ(back.string(elements[26]), "\xF0\x9F\x98\x80\xF0\x90\x80\x80 astral");
    EXPECT_EQ(back.uid(elements[31]), std::numeric_limits<std::uint32_t>::max());
}

TEST(RoundTrip, SharedIndicesStayShared) {
    DocumentBuilder b;
    const auto leaf = b.addDictionary(std::array<ObjectIndex, 1>{b.addString("k")},
                                      std::array<ObjectIndex, 1>{b.addData(plist_test::fromHex("beef"))});
    ObjectIndex level = leaf;
    for (int i = 0; i < 30; ++i) {
        level = b.addArray(std::array<ObjectIndex, 3>{level, level, leaf});
    }
    b.setRoot(level);
    auto built = b.finish();
    ASSERT_TRUE(built);
    const auto bytes = writeBinaryPlist(*built);
    EXPECT_LT(bytes.size(), 400u) << "a DAG of 2^30 paths is written as 34 objects";
    auto back = readBinaryPlist(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), built->size());
    EXPECT_TRUE(sameContents(*built, *back));
    const auto top = back->array(back->root());
    EXPECT_EQ(top[0], top[1]);
}

TEST(RoundTrip, SameContentsSeesDifferences) {
    auto single = [](auto add) {
        DocumentBuilder b;
        b.setRoot(add(b));
        return std::move(*b.finish());
    };
    const Document one = single([](DocumentBuilder& b) { return b.addInteger(1); });
    EXPECT_TRUE(sameContents(one, single([](DocumentBuilder& b) { return b.addInteger(1); })));
    EXPECT_FALSE(sameContents(one, single([](DocumentBuilder& b) { return b.addInteger(2); })));
    EXPECT_FALSE(sameContents(one, single([](DocumentBuilder& b) {
                                  return b.addInteger(Integer{1, false, true});
                              })));
    EXPECT_FALSE(sameContents(one, single([](DocumentBuilder& b) { return b.addReal(1.0); })));
    EXPECT_FALSE(sameContents(single([](DocumentBuilder& b) { return b.addReal(1.0); }),
                              single([](DocumentBuilder& b) { return b.addFloat32(1.0f); })));
    EXPECT_FALSE(sameContents(single([](DocumentBuilder& b) { return b.addUid(1); }), one));
    const Document list = single([](DocumentBuilder& b) {
        return b.addArray(std::array<ObjectIndex, 2>{b.addString("a"), b.addString("b")});
    });
    EXPECT_FALSE(
        sameContents(list, single([](DocumentBuilder& b) {
                         return b.addArray(std::array<ObjectIndex, 2>{b.addString("b"), b.addString("a")});
                     })));
    EXPECT_FALSE(
        sameContents(list, single([](DocumentBuilder& b) {
                         return b.addSet(std::array<ObjectIndex, 2>{b.addString("a"), b.addString("b")});
                     })));
}

TEST(RoundTrip, EveryAppleFixtureSurvivesWriteAndRead) {
    const auto folder = test_support::appleFixtureFolder();
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << folder << " is absent";
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md") {
            continue;
        }
        const auto original = plist_test::readFile(entry.path());
        auto doc = readBinaryPlist(original);
        ASSERT_TRUE(doc) << entry.path().filename();
        const auto written = writeBinaryPlist(*doc);
        auto back = readBinaryPlist(written);
        ASSERT_TRUE(back) << entry.path().filename() << ": " << back.error().describe();
        EXPECT_TRUE(sameContents(*doc, *back)) << entry.path().filename();
        // Apple's files carry unreferenced duplicates; ours never do, so ours are never larger.
        EXPECT_LE(written.size(), original.size()) << entry.path().filename();
        EXPECT_EQ(writeBinaryPlist(*back), written) << "writing is stable: " << entry.path().filename();
    }
}

} // namespace
