// The lazy property-list view against the eager reader: the same verdict on every single object, and a fast
// path that never accepts what the checked path refuses.
#include "platform/archive/keyed_archiver.h"
#include "platform/plist/binary_plist_view.h"
#include "platform/plist/binary_reader.h"
#include "platform/values/array.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "tests/platform/plist/raw_plist.h"

#include <gtest/gtest.h>
#include <random>

namespace platform::plist {
namespace {

using raw_plist::RawPlist;

// The verdict of the eager reader on a file whose only object is `object`.
struct Verdict {
    bool ok = false;
    std::string code;
    std::string message;
    Kind kind = Kind::Null;
};

Verdict failed(const Error& error) {
    return {false, error.code, error.message, Kind::Null};
}

Verdict eagerVerdict(const std::vector<std::byte>& bytes) {
    const auto document = readBinaryPlist(bytes);
    if (!document) {
        return failed(document.error());
    }
    return {true, "", "", document->kind(document->root())};
}

// The view's verdict, through its fast path and general decoder (item) or the general decoder alone.
Verdict lazyVerdict(const std::vector<std::byte>& bytes, bool generalOnly) {
    const auto view = BinaryPlistView::create(bytes);
    if (!view) {
        return failed(view.error());
    }
    const auto item = generalOnly ? view->checkedItem(view->topObject()) : view->item(view->topObject());
    if (!item) {
        return failed(item.error());
    }
    // Text is checked when it is read, and its messages name the string rather than the object.
    if (item->kind == Kind::String) {
        std::string text;
        if (auto ok = view->appendText(*item, text); !ok) {
            return {false, ok.error().code, "", Kind::Null};
        }
    }
    return {true, "", "", item->kind};
}

TEST(BinaryPlistViewTest, EverySingleObjectGetsTheEagerReadersVerdict) {
    const struct {
        const char* name;
        std::vector<unsigned> object;
    } cases[] = {
        {"true", {0x09}},
        {"null", {0x00}},
        {"fill", {0x0F}},
        {"bplist1x marker", {0x0C}},
        {"unknown marker 0x7", {0x70}},
        {"one-byte integer", {0x10, 0x05}},
        {"eight-byte negative integer", {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"sixteen-byte unsigned integer", {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {"sixteen-byte integer out of range", {0x14, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {"thirty-two-byte integer", {0x15, 0}},
        {"integer cut short", {0x12, 0x01}},
        {"float", {0x22, 0x3F, 0xC0, 0, 0}},
        {"two-byte real", {0x21, 0, 0}},
        {"date", {0x33, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"four-byte date", {0x32, 0, 0, 0, 0}},
        {"ASCII string", {0x53, 'a', 'b', 'c'}},
        {"ASCII string with a high byte", {0x52, 'a', 0xC3}},
        {"ASCII string cut short", {0x55, 'a', 'b'}},
        {"long ASCII string, one-byte count", {0x5F, 0x10, 0x02, 'a', 'b'}},
        {"count that is not an integer", {0x5F, 0x22, 0, 0, 0, 0}},
        {"count of sixteen bytes", {0x5F, 0x14, 0}},
        {"huge count", {0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"UTF-16 string", {0x61, 0x00, 0xE9}},
        {"UTF-16 unpaired surrogate", {0x61, 0xD8, 0x00}},
        {"UTF-16 huge count", {0x6F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"data", {0x42, 1, 2}},
        {"one-byte UID", {0x80, 0x07}},
        {"sixteen-byte UID above 2^32", {0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"sixteen-byte UID in range", {0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
        {"empty array", {0xA0}},
        {"array past the table", {0xA5, 0}},
        {"empty dictionary", {0xD0}},
        {"empty set", {0xC0}},
        {"bplist1x UUID marker", {0x0E}},
        {"marker 0x9F", {0x9F}},
        {"marker 0xBA", {0xBA}},
        {"marker 0xFF", {0xFF}},
        {"null-type marker 0x03", {0x03}},
        {"count marker cut off", {0x5F}},
        {"two-byte count cut short", {0x4F, 0x11, 0x00}},
        {"count marker 0x1A", {0xAF, 0x1A, 0x00}},
        {"count of eight bytes", {0x4F, 0x13, 0, 0, 0, 0, 0, 0, 0, 1, 7}},
        {"UTF-16 string cut short", {0x62, 0x00, 0x61, 0x00}},
        {"huge dictionary", {0xDF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"eight-byte real cut short", {0x23, 0, 0, 0}},
        {"date cut short", {0x33, 0}},
        {"sixteen-byte integer cut short", {0x14, 0, 0, 0, 0}},
        {"sixteen-byte negative integer",
         {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"sixteen-byte negative integer out of range",
         {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0}},
        {"UID cut short", {0x83, 0, 0}},
        {"five-byte UID above 2^32", {0x84, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPlist file;
        std::vector<std::uint8_t> object(c.object.begin(), c.object.end());
        file.add(object);
        const auto bytes = file.finish(0);
        const Verdict eager = eagerVerdict(bytes);
        for (const bool generalOnly : {false, true}) {
            const Verdict lazy = lazyVerdict(bytes, generalOnly);
            EXPECT_EQ(lazy.ok, eager.ok) << generalOnly;
            EXPECT_EQ(lazy.code, eager.code) << generalOnly;
            if (!lazy.message.empty()) {
                EXPECT_EQ(lazy.message, eager.message) << generalOnly;
            }
            EXPECT_EQ(lazy.kind, eager.kind) << generalOnly;
        }
    }
}

TEST(BinaryPlistViewTest, ReferencesAndOffsetsAreCheckedOnUse) {
    RawPlist file;
    file.add({0xA2, 0x01, 0x05}); // an array whose second element names object 5 of 2
    file.add({0x09});
    auto bytes = file.finish(0);
    auto view = BinaryPlistView::create(bytes).value();
    const auto array = view.item(0).value();
    ASSERT_EQ(array.kind, Kind::Array);
    EXPECT_EQ(view.reference(array, 0).value(), 1U);
    EXPECT_EQ(view.reference(array, 1).error().code, "bplist.object.reference");
    EXPECT_EQ(view.reference(array, 2).error().code, "bplist.object.reference");
    EXPECT_EQ(view.item(2).error().code, "bplist.object.reference");

    // An offset pointing into the offset table itself.
    file.setOffset(1, 1000);
    bytes = file.finish(0);
    view = BinaryPlistView::create(bytes).value();
    EXPECT_EQ(view.item(1).error().code, "bplist.offset.range");
}

// Whether two items describe the same object the same way.
bool sameItem(const ViewItem& a, const ViewItem& b) {
    return a.kind == b.kind && a.isUtf16 == b.isUtf16 && a.isNegative == b.isNegative &&
           a.isWide == b.isWide && a.isFloat32 == b.isFloat32 && a.offset == b.offset &&
           a.payload == b.payload && a.count == b.count;
}

TEST(BinaryPlistViewTest, FastPathNeverDisagreesWithTheCheckedPath) {
    // A real archive with strings, numbers, arrays and UIDs, corrupted one byte at a time.
    std::vector<Ref<Object>> values;
    for (int i = 0; i < 40; ++i) {
        values.push_back(makeRef<String>(String::fromUtf8("text number " + std::to_string(i)).value()));
        values.push_back(makeRef<Number>(Number::fromInt64(i * 1000)));
        values.push_back(makeRef<Number>(Number::fromFloat(static_cast<float>(i) / 4)));
    }
    values.push_back(makeRef<String>(String::fromUtf8("\xC3\xA9t\xC3\xA9").value()));
    const auto original = KeyedArchiver::archivedData(makeRef<Array>(std::move(values))).value();

    std::mt19937 random(20240611);
    std::size_t fastAccepted = 0;
    std::size_t textsAccepted = 0;
    for (int round = 0; round < 3000; ++round) {
        auto bytes = original;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<std::byte>(random() & 0xFF);
        }
        const auto view = BinaryPlistView::create(bytes);
        if (!view) {
            continue;
        }
        for (FileRef ref = 0; ref < view->objectCount(); ++ref) {
            ViewItem fast;
            const bool accepted = view->tryItem(ref, fast);
            // The general decoder alone: item() would hand back the fast path's own answer.
            const auto checked = view->checkedItem(ref);
            if (accepted) {
                ++fastAccepted;
                ASSERT_TRUE(checked.hasValue()) << "object " << ref << ": " << checked.error().describe();
                ASSERT_TRUE(sameItem(fast, *checked)) << "object " << ref;
            }
            // The text path reads exactly the strings the general fast path reads, and nothing else.
            ViewItem text;
            const bool textAccepted = view->tryString(ref, text);
            ASSERT_EQ(textAccepted, accepted && fast.kind == Kind::String) << "object " << ref;
            if (textAccepted) {
                ++textsAccepted;
                ASSERT_TRUE(sameItem(text, fast)) << "object " << ref;
            }
        }
    }
    EXPECT_GT(fastAccepted, 100000U);
    EXPECT_GT(textsAccepted, 30000U);
}

TEST(BinaryPlistViewTest, OneLoadReadsOfReferencesMatchByteWiseReads) {
    std::vector<std::byte> bytes(24);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(0x81 + i * 37);
    }
    for (unsigned width = 1; width <= 8; ++width) {
        for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
            EXPECT_EQ(detail::readBigEndianBeforeTrailer(bytes.data() + at, width),
                      detail::readBigEndian(bytes.data() + at, width))
                << "width " << width << " at " << at;
        }
    }
}

} // namespace
} // namespace platform::plist
