// Hostile keyed archives, one or more per reader hardening rule: each must give its exact error, never a
// crash, a hang or a half-built object.
#include "platform/archive/keyed_archive_document.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/archive/secure_coding.h"
#include "platform/values/array.h"
#include "tests/platform/archive/archive_test_support.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace platform {
namespace {

using archive_test::ArchiveSketch;
using archive_test::Bytes;

// A registered class that decodes "next" with a typed decode of its own class (for reference cycles).
class Link : public Object {
public:
    static constexpr std::string_view runtimeClassName = "Link";
    static bool supportsSecureCoding() { return true; }
    std::string_view className() const override { return runtimeClassName; }
    static Ref<Link> initWithCoder(KeyedUnarchiver& coder) {
        auto link = makeRef<Link>();
        link->next = coder.decodeObjectOfClass<Link>("next");
        return link;
    }
    Ref<Link> next;
};

ClassRegistry& registry() {
    static ClassRegistry* made = [] {
        auto* instance = new ClassRegistry();
        EXPECT_TRUE(registerPlatformClasses(*instance));
        EXPECT_TRUE(instance->registerClass<Link>());
        return instance;
    }();
    return *made;
}

struct Hostile {
    const char* name;
    std::function<Bytes()> build;
    const char* code;
};

// An NSArray whose NS.objects is built by `elements` from the sketch.
Bytes arrayArchive(
    const std::function<plist::ObjectIndex(ArchiveSketch&, std::uint32_t arrayUid)>& elements) {
    ArchiveSketch sketch;
    const std::uint32_t array = sketch.reserve();
    const std::uint32_t arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    sketch.fill(array, sketch.dictionary(
                           {{"NS.objects", elements(sketch, array)}, {"$class", sketch.uid(arrayClass)}}));
    sketch.setRootUid(array);
    return sketch.bytes();
}

// A chain of `length` Link objects, each referring to the next; the last refers to `lastTarget` (or nothing).
Bytes linkChain(std::uint32_t length, std::optional<std::uint32_t> lastTargetIndex) {
    ArchiveSketch sketch;
    std::vector<std::uint32_t> links;
    for (std::uint32_t i = 0; i < length; ++i) {
        links.push_back(sketch.reserve());
    }
    const std::uint32_t linkClass = sketch.addClass("Link", {"Link", "NSObject"});
    for (std::uint32_t i = 0; i < length; ++i) {
        if (i + 1 < length) {
            sketch.fill(links[i], sketch.dictionary({{"next", sketch.uid(links[i + 1])},
                                                     {"$class", sketch.uid(linkClass)}}));
        } else if (lastTargetIndex) {
            sketch.fill(links[i], sketch.dictionary({{"next", sketch.uid(links[*lastTargetIndex])},
                                                     {"$class", sketch.uid(linkClass)}}));
        } else {
            sketch.fill(links[i], sketch.dictionary({{"$class", sketch.uid(linkClass)}}));
        }
    }
    sketch.setRootUid(links[0]);
    return sketch.bytes();
}

const Hostile hostileArchives[] = {
    // The envelope, and the archive's own dictionaries.
    {"not a keyed archive at all: a bare array",
     [] {
         plist::DocumentBuilder builder;
         builder.setRoot(builder.addArray({}));
         return plist::writeBinaryPlist(builder.finish().value());
     },
     "archive.envelope"},
    {"$archiver names another archiver",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$archiver", sketch.string("NSArchiver"));
         return sketch.bytes();
     },
     "archive.envelope"},
    {"$version 99999",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$version", sketch.integer(99999));
         return sketch.bytes();
     },
     "archive.envelope"},
    {"$version as text",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$version", sketch.string("100000"));
         return sketch.bytes();
     },
     "archive.envelope"},
    {"$top is an array",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$top", sketch.array({}));
         return sketch.bytes();
     },
     "archive.envelope"},
    {"$objects missing",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$objects", std::nullopt);
         return sketch.bytes();
     },
     "archive.envelope"},
    {"$objects does not start with $null",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$objects", sketch.array({sketch.string("root")}));
         return sketch.bytes();
     },
     "archive.envelope"},
    {"a number as a key of the top dictionary",
     [] {
         ArchiveSketch sketch;
         sketch.setEnvelope("$objects", std::nullopt);
         sketch.setEnvelope("$top", std::nullopt);
         sketch.setEnvelope("$archiver", std::nullopt);
         sketch.setEnvelope("$version", std::nullopt);
         auto& b = sketch.builder();
         const plist::ObjectIndex keys[] = {b.addString("$archiver"), b.addString("$version"),
                                            b.addString("$top"), b.addString("$objects"), b.addInteger(1)};
         const plist::ObjectIndex values[] = {b.addString("NSKeyedArchiver"), b.addInteger(100000),
                                              b.addDictionary({}, {}),
                                              b.addArray(std::vector{b.addString("$null")}), b.addInteger(2)};
         b.setRoot(b.addDictionary(keys, values));
         return plist::writeBinaryPlist(b.finish().value());
     },
     "archive.envelope"},
    {"root twice in $top",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t text = sketch.addString("x");
         sketch.setRootUid(text);
         sketch.setRootUid(0);
         return sketch.bytes();
     },
     "archive.envelope"},
    {"a key twice in an object dictionary",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t link = sketch.reserve();
         const std::uint32_t linkClass = sketch.addClass("Link", {"Link", "NSObject"});
         sketch.fill(link, sketch.dictionary({{"next", sketch.uid(0)},
                                              {"next", sketch.uid(link)},
                                              {"$class", sketch.uid(linkClass)}}));
         sketch.setRootUid(link);
         return sketch.bytes();
     },
     "archive.bad-object"},
    // References.
    {"a UID in $top past the end of $objects",
     [] {
         ArchiveSketch sketch;
         sketch.setRootUid(5);
         return sketch.bytes();
     },
     "archive.bad-reference"},
    {"a UID in an object past the end of $objects",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t link = sketch.reserve();
         const std::uint32_t linkClass = sketch.addClass("Link", {"Link", "NSObject"});
         sketch.fill(
             link, sketch.dictionary({{"next", sketch.uid(4000000000U)}, {"$class", sketch.uid(linkClass)}}));
         sketch.setRootUid(link);
         return sketch.bytes();
     },
     "archive.bad-reference"},
    {"a UID that names a class dictionary",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t linkClass = sketch.addClass("Link", {"Link", "NSObject"});
         sketch.setRootUid(linkClass);
         return sketch.bytes();
     },
     "archive.bad-reference"},
    {"a UID that names a bare array",
     [] {
         ArchiveSketch sketch;
         sketch.setRootUid(sketch.add(sketch.array({})));
         return sketch.bytes();
     },
     "archive.bad-reference"},
    // Class dictionaries.
    {"$class is a string",
     [] {
         ArchiveSketch sketch;
         sketch.setRootUid(sketch.add(sketch.dictionary({{"$class", sketch.string("NSArray")}})));
         return sketch.bytes();
     },
     "archive.bad-class"},
    {"$class past the end of $objects",
     [] {
         ArchiveSketch sketch;
         sketch.setRootUid(sketch.addObject(99, {}));
         return sketch.bytes();
     },
     "archive.bad-reference"},
    {"$class names a string",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t name = sketch.addString("NSArray");
         sketch.setRootUid(sketch.addObject(name, {}));
         return sketch.bytes();
     },
     "archive.bad-class"},
    {"class dictionary without $classname",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t cls = sketch.add(sketch.dictionary({{"$classes", sketch.array({})}}));
         sketch.setRootUid(sketch.addObject(cls, {}));
         return sketch.bytes();
     },
     "archive.bad-class"},
    {"$classname is a number",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t cls = sketch.add(sketch.dictionary({{"$classname", sketch.integer(3)}}));
         sketch.setRootUid(sketch.addObject(cls, {}));
         return sketch.bytes();
     },
     "archive.bad-class"},
    {"$classes holds a number",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t cls = sketch.add(sketch.dictionary(
             {{"$classname", sketch.string("NSNull")}, {"$classes", sketch.array({sketch.integer(1)})}}));
         sketch.setRootUid(sketch.addObject(cls, {}));
         return sketch.bytes();
     },
     "archive.bad-class"},
    {"class dictionary that is its own object",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t self = sketch.reserve();
         sketch.fill(self, sketch.dictionary({{"$class", sketch.uid(self)}}));
         sketch.setRootUid(self);
         return sketch.bytes();
     },
     "archive.bad-class"},
    // Collections.
    {"a null entry inside an array",
     [] { return arrayArchive([](ArchiveSketch& s, std::uint32_t) { return s.uids({0}); }); },
     "archive.nil-element"},
    {"a plain value inside an array",
     [] { return arrayArchive([](ArchiveSketch& s, std::uint32_t) { return s.array({s.integer(1)}); }); },
     "archive.bad-reference"},
    {"an array element past the end of $objects",
     [] { return arrayArchive([](ArchiveSketch& s, std::uint32_t) { return s.uids({77}); }); },
     "archive.bad-reference"},
    {"NS.keys and NS.objects of different lengths",
     [] {
         ArchiveSketch sketch;
         const std::uint32_t key = sketch.addString("k");
         const std::uint32_t dictionary = sketch.reserve();
         const std::uint32_t cls = sketch.addClass("NSDictionary", {"NSDictionary", "NSObject"});
         sketch.fill(dictionary, sketch.dictionary({{"NS.keys", sketch.uids({key, key})},
                                                    {"NS.objects", sketch.uids({key})},
                                                    {"$class", sketch.uid(cls)}}));
         sketch.setRootUid(dictionary);
         return sketch.bytes();
     },
     "archive.collection-mismatch"},
    // Cycles.
    {"an array that holds itself",
     [] { return arrayArchive([](ArchiveSketch& s, std::uint32_t self) { return s.uids({self}); }); },
     "archive.cycle"},
    {"an object that refers to itself", [] { return linkChain(1, 0U); }, "archive.cycle"},
    {"three objects in a ring", [] { return linkChain(3, 0U); }, "archive.cycle"},
    // Depth, and bytes that are no property list (refused by the plist reader).
    {"objects nested past maxDepth", [] { return linkChain(300, std::nullopt); }, "archive.limit.depth"},
    {"truncated bytes",
     [] {
         Bytes bytes = linkChain(2, std::nullopt);
         bytes.resize(bytes.size() - 3);
         return bytes;
     },
     "bplist."},
};

TEST(HostileArchiveTest, EachRuleGivesItsError) {
    for (const auto& hostile : hostileArchives) {
        SCOPED_TRACE(hostile.name);
        const Bytes bytes = hostile.build();
        const auto untyped = KeyedUnarchiver::unarchivedObject(registry(), bytes);
        ASSERT_FALSE(untyped.hasValue());
        EXPECT_EQ(untyped.error().code.rfind(hostile.code, 0), 0U) << untyped.error().describe();
        const auto typed = KeyedUnarchiver::unarchivedObjectOfClasses(registry(), {"NSObject"}, bytes);
        ASSERT_FALSE(typed.hasValue());
        EXPECT_EQ(typed.error().code, untyped.error().code);
    }
}

// Tools read archives through KeyedArchiveDocument, whose envelope, class-dictionary and object-key checks
// are the unarchiver's own: where it meets the one broken rule of an archive, it fails with the unarchiver's
// error.
TEST(HostileArchiveTest, TheToolsDocumentFailsWithTheUnarchiversError) {
    std::size_t metThere = 0;
    for (const auto& hostile : hostileArchives) {
        SCOPED_TRACE(hostile.name);
        const Bytes bytes = hostile.build();
        const auto decoded = KeyedUnarchiver::unarchivedObject(registry(), bytes);
        ASSERT_FALSE(decoded.hasValue());
        const Error& expected = decoded.error();
        std::optional<Error> found;
        const auto document = KeyedArchiveDocument::create(bytes);
        if (!document) {
            found = document.error();
        }
        for (std::uint32_t uid = 0; document && uid < document->objectCount() && !found; ++uid) {
            if (document->entryKind(uid) != ArchiveEntryKind::Object) {
                continue;
            }
            if (const auto archivedClass = document->objectClass(uid); !archivedClass) {
                found = archivedClass.error();
            } else if (const auto keys = document->objectKeys(uid); !keys) {
                found = keys.error();
            }
        }
        // The rules of references, collections, cycles and depth belong to the decode, which the document
        // does not run; a broken property list is found by each reader's own parse.
        if (!found || expected.code.rfind("bplist.", 0) == 0) {
            continue;
        }
        EXPECT_EQ(found->code, expected.code);
        EXPECT_EQ(found->message, expected.message);
        ++metThere;
    }
    EXPECT_GT(metThere, 12U);
}

TEST(HostileArchiveTest, DepthWithinTheLimitDecodes) {
    const auto chain = KeyedUnarchiver::unarchivedObject(registry(), linkChain(200, std::nullopt));
    ASSERT_TRUE(chain.hasValue()) << chain.error().describe();
    std::size_t length = 0;
    for (auto link = refCast<Link>(*chain); link; link = link->next) {
        ++length;
    }
    EXPECT_EQ(length, 200U);
}

TEST(HostileArchiveTest, SharedReferencesAreDecodedOnce) {
    // 40 arrays, each holding the next one twice: 2^40 paths, 40 objects. The cache keeps this linear.
    ArchiveSketch sketch;
    std::vector<std::uint32_t> arrays;
    for (int i = 0; i < 40; ++i) {
        arrays.push_back(sketch.reserve());
    }
    const std::uint32_t leaf = sketch.addString("leaf");
    const std::uint32_t cls = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const std::uint32_t next = i + 1 < arrays.size() ? arrays[i + 1] : leaf;
        sketch.fill(arrays[i], sketch.dictionary(
                                   {{"NS.objects", sketch.uids({next, next})}, {"$class", sketch.uid(cls)}}));
    }
    sketch.setRootUid(arrays[0]);
    const Bytes bytes = sketch.bytes();

    const auto start = std::chrono::steady_clock::now();
    const auto result =
        KeyedUnarchiver::unarchivedObjectOfClasses(registry(), {"NSArray", "NSString"}, bytes);
    ASSERT_TRUE(result.hasValue()) << result.error().describe();
    // Decoded again under other classes, the cached arrays are re-checked once each, not once per path.
    const auto refused = KeyedUnarchiver::create(registry(), bytes).value();
    EXPECT_TRUE(refused->decodeObjectOfClasses({"NSArray", "NSString"}, "root"));
    EXPECT_FALSE(refused->decodeObjectOfClasses({"NSArray", "NSNumber"}, "root"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // And the object budget bounds what one archive may build.
    ArchiveLimits small;
    small.maxDecodedObjects = 10;
    const auto limited = KeyedUnarchiver::unarchivedObject(registry(), bytes, small);
    ASSERT_FALSE(limited.hasValue());
    EXPECT_EQ(limited.error().code, "archive.limit.objects");
}

TEST(HostileArchiveTest, FailureIsKeptForTheRestOfTheArchive) {
    // After a cycle under one key, every later decode yields nothing, even of a well-formed key.
    ArchiveSketch sketch;
    const std::uint32_t link = sketch.reserve();
    const std::uint32_t linkClass = sketch.addClass("Link", {"Link", "NSObject"});
    sketch.fill(link, sketch.dictionary({{"next", sketch.uid(link)}, {"$class", sketch.uid(linkClass)}}));
    const std::uint32_t text = sketch.addString("fine");
    sketch.setTop("ring", sketch.uid(link));
    sketch.setTop("text", sketch.uid(text));
    const auto unarchiver = KeyedUnarchiver::create(registry(), sketch.bytes()).value();
    EXPECT_TRUE(unarchiver->decodeObject("text"));
    EXPECT_FALSE(unarchiver->decodeObject("ring"));
    ASSERT_TRUE(unarchiver->error());
    EXPECT_EQ(unarchiver->error()->code, "archive.cycle");
    EXPECT_FALSE(unarchiver->decodeObject("text"));
}

} // namespace
} // namespace platform
