// KeyedArchiveView's fast pre-checks, which the unarchiver's fast paths stand on, against its checked reads.
#include "platform/archive/keyed_archive_view.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/values/array.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/support/shared_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace platform {
namespace {

using archive_test::ArchiveSketch;
using archive_test::Bytes;
using plist::Kind;
using plist::ViewItem;

String text(std::string_view value) {
    return *String::fromUtf8(value);
}

// Archives that hold every form the fast paths look at: inline texts (ASCII, UTF-16, long, "$null" as a
// value), numbers of each width and kind, lists of texts, objects and their class dictionaries.
std::vector<Bytes> archivesAtHand() {
    std::vector<Bytes> archives;
    const auto texts = [](std::vector<std::string_view> values) {
        std::vector<Ref<Object>> objects;
        for (const auto value : values) {
            objects.push_back(makeRef<String>(text(value)));
        }
        return makeRef<Array>(std::move(objects));
    };
    const std::string longText(300, 'x');
    auto values = makeRef<Array>(std::vector<Ref<Object>>{
        texts({"ascii", "ünïcødé", longText, "$null"}), makeRef<Number>(Number::fromBool(true)),
        makeRef<Number>(Number::fromInt64(-5)), makeRef<Number>(Number::fromUInt64(~0ULL)),
        makeRef<Number>(Number::fromFloat(1.5f)), makeRef<Number>(Number::fromDouble(2.25)),
        texts({"one", "two"})});
    auto archived = KeyedArchiver::archivedData(values);
    EXPECT_TRUE(archived.hasValue());
    if (archived) {
        archives.push_back(std::move(*archived));
    }
    // An object of a class the archiver does not write, its class dictionary built by hand.
    ArchiveSketch sketch;
    const std::uint32_t nullClass = sketch.addClass("NSNull", {"NSNull", "NSObject"});
    sketch.setRootUid(sketch.add(sketch.dictionary({{"$class", sketch.uid(nullClass)}})));
    archives.push_back(sketch.bytes());
    if (std::filesystem::is_directory(test_support::appleFixtureFolder())) {
        for (const auto& entry : std::filesystem::directory_iterator(test_support::appleFixtureFolder())) {
            if (entry.path().extension() == ".md") {
                continue;
            }
            if (auto bytes = archive_test::readFile(entry.path())) {
                archives.push_back(std::move(*bytes));
            }
        }
    }
    return archives;
}

void expectSameItem(const ViewItem& fast, const ViewItem& checked) {
    EXPECT_EQ(fast.kind, checked.kind);
    EXPECT_EQ(fast.offset, checked.offset);
    EXPECT_EQ(fast.payload, checked.payload);
    EXPECT_EQ(fast.count, checked.count);
    EXPECT_EQ(fast.isUtf16, checked.isUtf16);
}

// Where a pre-check accepts an entry, the checked read gives the same item and the general classification
// the kind the fast path records for it; where the fast read of `$class` gives a UID, it is the checked one.
TEST(KeyedArchiveViewTest, FastPreChecksAgreeWithTheCheckedReads) {
    std::size_t textsTaken = 0;
    std::size_t numbersTaken = 0;
    std::size_t classesRead = 0;
    for (const Bytes& bytes : archivesAtHand()) {
        auto view = KeyedArchiveView::create(bytes);
        if (!view) {
            continue; // a fixture that is not a keyed archive
        }
        for (std::uint32_t uid = 0; uid < view->objectCount(); ++uid) {
            SCOPED_TRACE("$objects[" + std::to_string(uid) + "]");
            const auto checked = view->object(uid);
            ViewItem fast;
            if (view->tryTextObject(uid, fast)) {
                ASSERT_TRUE(checked.hasValue());
                expectSameItem(fast, *checked);
                EXPECT_EQ(fast.kind, Kind::String);
                const auto entry = view->classifyEntry(uid, *checked);
                ASSERT_TRUE(entry.hasValue());
                EXPECT_EQ(entry->kind, KeyedArchiveView::kindOfValue(uid, Kind::String));
                EXPECT_EQ(entry->kind, uid == 0 ? ArchiveEntryKind::Null : ArchiveEntryKind::Inline);
                ++textsTaken;
            }
            if (view->tryObject(uid, fast)) {
                ASSERT_TRUE(checked.hasValue());
                expectSameItem(fast, *checked);
                if (fast.kind == Kind::Boolean || fast.kind == Kind::Integer || fast.kind == Kind::Real) {
                    const auto entry = view->classifyEntry(uid, *checked);
                    ASSERT_TRUE(entry.hasValue());
                    EXPECT_EQ(entry->kind, ArchiveEntryKind::Inline);
                    ++numbersTaken;
                }
            }
            if (!checked) {
                continue;
            }
            const auto entry = view->classifyEntry(uid, *checked);
            if (!entry || entry->kind != ArchiveEntryKind::Object) {
                continue;
            }
            const auto classItem = view->plist().item(entry->classRef);
            const auto classUid = view->classUidOf(entry->classRef, uid);
            ASSERT_EQ(classUid.hasValue(),
                      classItem && classItem->kind == Kind::Uid && classItem->payload < view->objectCount());
            if (classUid) {
                EXPECT_EQ(*classUid, classItem->payload);
                ++classesRead;
            }
        }
    }
    // Each pre-check was met, so the agreement above is not vacuous.
    EXPECT_GT(textsTaken, 4U);
    EXPECT_GT(numbersTaken, 4U);
    EXPECT_GT(classesRead, 2U);
}

} // namespace
} // namespace platform
