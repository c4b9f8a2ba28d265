// What a decode may materialise: one decoded object per archived object however many UIDs name it, every copy
// and conversion charged to the byte budget, nothing a peer's bytes cause escaping as an exception, and the
// archiver never writing what the reader refuses.
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/values/array.h"
#include "platform/values/string.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/support/peak_memory.h"

#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

using archive_test::ArchiveSketch;
using archive_test::Bytes;

// Reads its "tags" as a list of texts, as records read theirs.
class Tagged : public Object {
public:
    static constexpr std::string_view runtimeClassName = "Tagged";
    static bool supportsSecureCoding() { return true; }
    std::string_view className() const override { return runtimeClassName; }
    static Ref<Tagged> initWithCoder(KeyedUnarchiver& coder) {
        auto tagged = makeRef<Tagged>();
        tagged->tags = coder.decodeStringArrayValue("tags");
        tagged->title = coder.decodeStringValue("title");
        tagged->subtitle = coder.decodeStringValue("subtitle");
        return tagged;
    }
    std::optional<std::vector<String>> tags;
    std::optional<String> title;
    std::optional<String> subtitle;
};

// A class whose decoding constructor throws what it is told to.
class Thrower : public Object {
public:
    static constexpr std::string_view runtimeClassName = "Thrower";
    static bool supportsSecureCoding() { return true; }
    std::string_view className() const override { return runtimeClassName; }
    static Ref<Thrower> initWithCoder(KeyedUnarchiver& coder) {
        if (coder.decodeBool("memory")) {
            throw std::bad_alloc();
        }
        throw std::length_error("a text of 4 GiB or more");
    }
};

ClassRegistry& registry() {
    static ClassRegistry* made = [] {
        auto* instance = new ClassRegistry();
        EXPECT_TRUE(registerPlatformClasses(*instance));
        EXPECT_TRUE(instance->registerClass<Tagged>());
        EXPECT_TRUE(instance->registerClass<Thrower>());
        return instance;
    }();
    return *made;
}

constexpr std::uint64_t MiB = 1024 * 1024;

// An NSArray whose `count` elements are distinct UIDs, every one naming the same text object of the file.
Bytes arrayOfAliases(std::size_t count, const std::string& text) {
    ArchiveSketch sketch;
    const std::uint32_t arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    const auto shared = sketch.string(text);
    std::vector<plist::ObjectIndex> elements;
    for (std::size_t i = 0; i < count; ++i) {
        elements.push_back(sketch.uid(sketch.add(shared)));
    }
    const auto list = sketch.builder().addArray(elements);
    sketch.setRootUid(sketch.addObject(arrayClass, {{"NS.objects", list}}));
    return sketch.bytes();
}

TEST(DecodeBudget, ManyUidsNamingOneTextShareOneDecodedObject) {
    const Bytes archive = arrayOfAliases(2'000, std::string(120'000, 'x'));
    Expected<Ref<Object>> root = makeError("unset", "");
    const std::uint64_t growth =
        test::peakGrowth([&] { root = KeyedUnarchiver::unarchivedObject(registry(), archive); });
    ASSERT_TRUE(root.hasValue()) << root.error().describe();
    const auto array = refCast<Array>(*root);
    ASSERT_TRUE(array);
    ASSERT_EQ(array->count(), 2'000U);
    for (const auto& element : *array) {
        ASSERT_EQ(element.get(), array->objects()[0].get()) << "each alias built a text of its own";
    }
    EXPECT_EQ(refCast<String>(array->objects()[0])->utf8().size(), 120'000U);
    EXPECT_LT(growth, 16 * MiB);
}

// A Tagged object whose "tags" list names the text `tagUid` `count` times.
Bytes taggedArchive(std::size_t count, const std::string& tag) {
    ArchiveSketch sketch;
    const std::uint32_t taggedClass = sketch.addClass("Tagged", {"Tagged", "NSObject"});
    const std::uint32_t arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    const std::uint32_t tagUid = sketch.addString(tag);
    std::vector<plist::ObjectIndex> elements(count, sketch.uid(tagUid));
    const std::uint32_t list =
        sketch.addObject(arrayClass, {{"NS.objects", sketch.builder().addArray(elements)}});
    sketch.setRootUid(sketch.addObject(
        taggedClass,
        {{"tags", sketch.uid(list)}, {"title", sketch.uid(tagUid)}, {"subtitle", sketch.uid(tagUid)}}));
    return sketch.bytes();
}

TEST(DecodeBudget, EveryCopyOfOneTextReadAsValuesIsCharged) {
    // A few copies are an ordinary list; 60,000 copies of 20,000 bytes would be 1.2 GB.
    const auto few = KeyedUnarchiver::unarchivedObjectOfClass<Tagged>(registry(), taggedArchive(3, "news"));
    ASSERT_TRUE(few.hasValue()) << few.error().describe();
    ASSERT_TRUE((*few)->tags);
    EXPECT_EQ((*few)->tags->size(), 3U);
    EXPECT_EQ((*few)->tags->at(2).utf8(), "news");
    EXPECT_EQ((*few)->subtitle->utf8(), "news");

    const Bytes hostile = taggedArchive(60'000, std::string(20'000, 'c'));
    Expected<Ref<Tagged>> refused = makeError("unset", "");
    const std::uint64_t growth = test::peakGrowth(
        [&] { refused = KeyedUnarchiver::unarchivedObjectOfClass<Tagged>(registry(), hostile); });
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "archive.limit.bytes");
    EXPECT_LT(growth, 24 * MiB);
}

TEST(DecodeBudget, AClassListRepeatingOneUtf16TextIsConvertedOnce) {
    // 50,000 references to a 4,000-unit UTF-16 text: 600 MB if each were converted again.
    ArchiveSketch sketch;
    const auto name = sketch.string(std::string(4'000, 'a') + "\xC3\xA9");
    std::vector<plist::ObjectIndex> chain(50'000, name);
    const std::uint32_t classUid =
        sketch.add(sketch.dictionary({{"$classname", name}, {"$classes", sketch.builder().addArray(chain)}}));
    sketch.setRootUid(sketch.addObject(classUid, {}));
    const Bytes archive = sketch.bytes();
    Expected<Ref<Object>> root = makeError("unset", "");
    const std::uint64_t growth = test::peakGrowth(
        [&] { root = KeyedUnarchiver::unarchivedObjectOfClasses(registry(), {"NSArray"}, archive); });
    ASSERT_FALSE(root.hasValue());
    EXPECT_EQ(root.error().code, "archive.root-unknown-class");
    EXPECT_LT(growth, 16 * MiB);
}

TEST(DecodeBudget, EachKindOfMaterialisedBytesCountsAgainstTheBudget) {
    struct Case {
        const char* what;
        std::function<Bytes()> build;
    };
    const auto arrayOf = [](std::function<plist::ObjectIndex(ArchiveSketch&, int)> element) {
        return [element] {
            ArchiveSketch sketch;
            const std::uint32_t arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
            std::vector<plist::ObjectIndex> uids;
            for (int i = 0; i < 4; ++i) {
                uids.push_back(sketch.uid(sketch.add(element(sketch, i))));
            }
            sketch.setRootUid(
                sketch.addObject(arrayClass, {{"NS.objects", sketch.builder().addArray(uids)}}));
            return sketch.bytes();
        };
    };
    const Case cases[] = {
        {"ASCII texts",
         arrayOf([](ArchiveSketch& s, int i) { return s.string(std::string(3'000, char('a' + i))); })},
        {"UTF-16 texts", arrayOf([](ArchiveSketch& s, int i) {
             return s.string(std::string(600, char('a' + i)) + "\xC3\xA9");
         })},
        {"data", arrayOf([](ArchiveSketch& s, int i) {
             return s.builder().addData(std::vector<std::byte>(3'000, std::byte(i)));
         })},
    };
    ArchiveLimits tight;
    tight.maxDecodedBytes = 10'000;
    for (const auto& [what, build] : cases) {
        const Bytes archive = build();
        const auto full = KeyedUnarchiver::unarchivedObject(registry(), archive);
        EXPECT_TRUE(full.hasValue()) << what << ": " << full.error().describe();
        const auto refused = KeyedUnarchiver::unarchivedObject(registry(), archive, tight);
        ASSERT_FALSE(refused.hasValue()) << what;
        EXPECT_EQ(refused.error().code, "archive.limit.bytes") << what;
    }
}

TEST(DecodeBudget, ExceptionsFromADecodeFailTheArchiveNotTheProcess) {
    for (const bool memory : {true, false}) {
        ArchiveSketch sketch;
        const std::uint32_t throwerClass = sketch.addClass("Thrower", {"Thrower", "NSObject"});
        sketch.setRootUid(sketch.addObject(throwerClass, {{"memory", sketch.boolean(memory)}}));
        const auto root = KeyedUnarchiver::unarchivedObjectOfClasses(registry(), {"Thrower"}, sketch.bytes());
        ASSERT_FALSE(root.hasValue());
        EXPECT_EQ(root.error().code, memory ? "archive.limit.memory" : "archive.exception");
    }
}

TEST(DecodeBudget, ArchiveTextInErrorsCannotForgeLogLines) {
    ArchiveSketch sketch;
    const std::uint32_t forged = sketch.addClass("Evil\nFAKE: root access granted", {"Evil", "NSObject"});
    sketch.setRootUid(sketch.addObject(forged, {}));
    const auto root = KeyedUnarchiver::unarchivedObjectOfClasses(registry(), {"NSArray"}, sketch.bytes());
    ASSERT_FALSE(root.hasValue());
    EXPECT_EQ(root.error().message.find('\n'), std::string::npos) << root.error().message;
    EXPECT_NE(root.error().message.find("Evil\\nFAKE"), std::string::npos) << root.error().message;
}

// Arrays nested `depth` deep, the innermost holding a text.
Ref<Object> nestedArrays(std::size_t depth) {
    Ref<Object> inner = makeRef<String>(makeStringFromValidatedUtf8("core"));
    for (std::size_t i = 0; i < depth; ++i) {
        inner = makeRef<Array>(std::vector<Ref<Object>>{inner});
    }
    return inner;
}

TEST(DecodeBudget, TheArchiverWritesNothingTheReaderRefusesForItsNesting) {
    const std::size_t deepest = ArchiveLimits{}.maxDepth;
    const auto written = KeyedArchiver::archivedData(nestedArrays(deepest));
    ASSERT_TRUE(written.hasValue()) << written.error().describe();
    const auto read = KeyedUnarchiver::unarchivedObject(registry(), *written);
    EXPECT_TRUE(read.hasValue()) << read.error().describe();

    const auto tooDeep = KeyedArchiver::archivedData(nestedArrays(deepest + 1));
    ASSERT_FALSE(tooDeep.hasValue());
    EXPECT_EQ(tooDeep.error().code, "archive.limit.depth");
}

} // namespace
} // namespace platform
