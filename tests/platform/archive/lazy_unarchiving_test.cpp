// What reading archives object by object must keep: duplicate keys caught by text, malformed objects
// reported when reached, and value reads (texts, numbers, lists of texts) that agree with object reads.
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/values/array.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/platform/plist/raw_plist.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

using archive_test::ArchiveSketch;
using archive_test::Bytes;
using plist::raw_plist::RawPlist;

const ClassRegistry& registry() {
    static const ClassRegistry* const made = [] {
        auto* instance = new ClassRegistry();
        EXPECT_TRUE(registerPlatformClasses(*instance));
        return instance;
    }();
    return *made;
}

// A keyed archive written byte by byte: $objects is [$null, an NSNull object, its class dictionary, extras],
// the NSNull object's own keys are `objectKeys` (each a separate string object) holding null entries, and
// "root" names `rootUid`.
Bytes rawArchive(std::initializer_list<std::string_view> objectKeys, std::uint8_t rootUid,
                 const std::function<std::vector<std::uint8_t>(RawPlist&)>& extras = {}) {
    RawPlist file;
    const auto root = file.add({0x00}); // replaced below, once the references are known
    const auto archiverKey = file.ascii("$archiver");
    const auto archiver = file.ascii("NSKeyedArchiver");
    const auto versionKey = file.ascii("$version");
    const auto version = file.add({0x12, 0x00, 0x01, 0x86, 0xA0});
    const auto topKey = file.ascii("$top");
    const auto rootKey = file.ascii("root");
    const auto top = file.dictionary({{rootKey, file.uid(rootUid)}});
    const auto objectsKey = file.ascii("$objects");
    const auto null = file.ascii("$null");
    std::vector<std::uint8_t> object{static_cast<std::uint8_t>(0xD0 | (objectKeys.size() + 1))};
    std::vector<std::uint8_t> values;
    const auto nullUid = file.uid(0);
    for (const auto key : objectKeys) {
        object.push_back(file.ascii(key));
        values.push_back(nullUid);
    }
    object.push_back(file.ascii("$class"));
    values.push_back(file.uid(2));
    object.insert(object.end(), values.begin(), values.end());
    const auto nullObject = file.add(object);
    const auto nsNull = file.ascii("NSNull");
    const auto classDictionary =
        file.dictionary({{file.ascii("$classname"), nsNull},
                         {file.ascii("$classes"), file.array({nsNull, file.ascii("NSObject")})}});
    std::vector<std::uint8_t> objects{null, nullObject, classDictionary};
    if (extras) {
        for (const auto extra : extras(file)) {
            objects.push_back(extra);
        }
    }
    std::vector<std::uint8_t> objectsArray{static_cast<std::uint8_t>(0xA0 | objects.size())};
    objectsArray.insert(objectsArray.end(), objects.begin(), objects.end());
    const auto objectsValue = file.add(objectsArray);
    RawPlist final = file;
    static_cast<void>(root);
    // Object 0 becomes the root dictionary (one byte can't hold it: it is added last and made the top).
    const auto realRoot = final.dictionary(
        {{archiverKey, archiver}, {versionKey, version}, {topKey, top}, {objectsKey, objectsValue}});
    return final.finish(realRoot);
}

TEST(LazyUnarchivingTest, DuplicateKeysAreCaughtByTheirText) {
    // Sanity: distinct keys decode.
    const auto fine = KeyedUnarchiver::unarchivedObject(registry(), rawArchive({"a", "b"}, 1));
    ASSERT_TRUE(fine.hasValue()) << fine.error().describe();
    // The same text twice, stored as two string objects.
    const auto twice = KeyedUnarchiver::unarchivedObject(registry(), rawArchive({"a", "b", "a"}, 1));
    ASSERT_FALSE(twice.hasValue());
    EXPECT_EQ(twice.error().code, "archive.bad-object");
}

TEST(LazyUnarchivingTest, MalformedObjectsFailWhenReached) {
    const auto withBadString = [](RawPlist& file) {
        return std::vector<std::uint8_t>{file.add({0x52, 'a', 0xC3}), file.add({0x0F})};
    };
    // Unreferenced garbage in $objects does no harm, as with Apple's writer's leftovers.
    const auto unreferenced =
        KeyedUnarchiver::unarchivedObject(registry(), rawArchive({"a"}, 1, withBadString));
    ASSERT_TRUE(unreferenced.hasValue()) << unreferenced.error().describe();
    // Reached, each fails the archive with the plist reader's own code.
    const struct {
        std::uint8_t uid;
        const char* code;
    } reached[] = {{3, "bplist.string.non-ascii"}, {4, "bplist.object.marker"}};
    for (const auto& r : reached) {
        SCOPED_TRACE(r.code);
        const auto result =
            KeyedUnarchiver::unarchivedObject(registry(), rawArchive({"a"}, r.uid, withBadString));
        ASSERT_FALSE(result.hasValue());
        EXPECT_EQ(result.error().code, r.code);
    }
}

// An archive whose top dictionary holds every form a text or number read may meet.
Bytes valueForms() {
    ArchiveSketch sketch;
    const auto mutableClass = sketch.addClass("NSMutableString", {"NSMutableString", "NSString", "NSObject"});
    const auto arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    const auto text = sketch.addString("shared text");
    sketch.setTop("plainText", sketch.string("plain"));
    sketch.setTop("plainInteger", sketch.integer(7));
    sketch.setTop("plainReal", sketch.real(2.5));
    sketch.setTop("text", sketch.uid(text));
    sketch.setTop("sameText", sketch.uid(text));
    sketch.setTop("utf16", sketch.uid(sketch.addString("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")));
    sketch.setTop("boolean", sketch.uid(sketch.add(sketch.boolean(true))));
    sketch.setTop("float", sketch.uid(sketch.add(sketch.builder().addFloat32(1.5F))));
    sketch.setTop("integer", sketch.uid(sketch.add(sketch.integer(-3))));
    sketch.setTop("mutable", sketch.uid(sketch.addObject(mutableClass, {{"NS.string", sketch.string("m")}})));
    sketch.setTop("array", sketch.uid(sketch.addObject(arrayClass, {{"NS.objects", sketch.uids({text})}})));
    sketch.setTop("null", sketch.uid(0));
    return sketch.bytes();
}

TEST(LazyUnarchivingTest, ValueReadsAgreeWithObjectReads) {
    const Bytes bytes = valueForms();
    const char* keys[] = {"plainText", "plainInteger", "plainReal", "text",  "sameText", "utf16",  "boolean",
                          "float",     "integer",      "mutable",   "array", "null",     "missing"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        auto values = KeyedUnarchiver::create(registry(), bytes).value();
        auto objects = KeyedUnarchiver::create(registry(), bytes).value();

        const auto text = values->decodeStringValue(key);
        const auto textObject = refCast<String>(objects->decodeObject(key));
        ASSERT_EQ(text.has_value(), static_cast<bool>(textObject));
        if (text) {
            EXPECT_EQ(*text, *textObject);
        }
        const auto typedText = values->decodeTypedStringValue(key);
        const auto typedObject = objects->decodeObjectOfClass<String>(key);
        ASSERT_EQ(typedText.has_value(), static_cast<bool>(typedObject));
        if (typedText) {
            EXPECT_EQ(*typedText, *typedObject);
        }
        // A number read first (nothing has looked at the entry yet), and one read after the text reads.
        auto numberValues = KeyedUnarchiver::create(registry(), bytes).value();
        const auto numberObject = refCast<Number>(objects->decodeObject(key));
        for (const auto& number : {numberValues->decodeNumberValue(key), values->decodeNumberValue(key)}) {
            ASSERT_EQ(number.has_value(), static_cast<bool>(numberObject));
            if (number) {
                EXPECT_TRUE(number->isEqual(*numberObject));
                EXPECT_EQ(number->kind(), numberObject->kind());
            }
        }
        EXPECT_EQ(values->error().has_value(), objects->error().has_value());
        EXPECT_EQ(numberValues->error().has_value(), objects->error().has_value());
    }
}

TEST(LazyUnarchivingTest, ValueReadsKeepIdentityAndTheObjectBudget) {
    const Bytes bytes = valueForms();
    auto unarchiver = KeyedUnarchiver::create(registry(), bytes).value();
    const auto first = unarchiver->decodeStringValue("text");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->utf8(), "shared text");
    // Objects handed out for one UID are one object, before and after value reads.
    const auto object = unarchiver->decodeObject("text");
    const auto again = unarchiver->decodeObject("sameText");
    ASSERT_TRUE(object);
    EXPECT_EQ(object.get(), again.get());
    EXPECT_EQ(unarchiver->decodeStringValue("sameText"), first);

    // Reading one entry many times as a value counts it once, as decoding it as an object does.
    ArchiveLimits limits;
    limits.maxDecodedObjects = 2;
    auto limited = KeyedUnarchiver::create(registry(), bytes, limits).value();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(limited->decodeNumberValue("boolean"));
        EXPECT_TRUE(limited->decodeStringValue(i % 2 == 0 ? "text" : "sameText"));
    }
    EXPECT_FALSE(limited->error());
    EXPECT_FALSE(limited->decodeStringValue("utf16"));
    ASSERT_TRUE(limited->error());
    EXPECT_EQ(limited->error()->code, "archive.limit.objects");
}

// An archive whose top dictionary holds every form a list-of-texts read may meet.
Bytes listForms() {
    ArchiveSketch sketch;
    const auto arrayClass = sketch.addClass("NSArray", {"NSArray", "NSObject"});
    const auto mutableArrayClass =
        sketch.addClass("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"});
    const auto mutableStringClass =
        sketch.addClass("NSMutableString", {"NSMutableString", "NSString", "NSObject"});
    const auto unknownClass = sketch.addClass("Unregistered", {"Unregistered", "NSObject"});
    const auto shared = sketch.addString("shared");
    const auto wide = sketch.addString("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    const auto number = sketch.add(sketch.integer(4));
    const auto mutableText = sketch.addObject(mutableStringClass, {{"NS.string", sketch.string("m")}});
    const auto unknown = sketch.addObject(unknownClass, {});
    const auto arrayOf = [&](std::uint32_t classUid, std::initializer_list<std::uint32_t> elements) {
        return sketch.addObject(classUid, {{"NS.objects", sketch.uids(elements)}});
    };
    const auto texts = arrayOf(arrayClass, {sketch.addString("a"), wide, shared, shared});
    sketch.setTop("texts", sketch.uid(texts));
    sketch.setTop("sameTexts", sketch.uid(texts));
    sketch.setTop("mutableArray", sketch.uid(arrayOf(mutableArrayClass, {shared})));
    sketch.setTop("empty", sketch.uid(arrayOf(arrayClass, {})));
    sketch.setTop("mixed", sketch.uid(arrayOf(arrayClass, {shared, number})));
    sketch.setTop("mutableStrings", sketch.uid(arrayOf(arrayClass, {shared, mutableText})));
    sketch.setTop("unknownElement", sketch.uid(arrayOf(arrayClass, {shared, unknown})));
    sketch.setTop("nested", sketch.uid(arrayOf(arrayClass, {texts})));
    sketch.setTop("nullElement", sketch.uid(arrayOf(arrayClass, {shared, 0})));
    sketch.setTop("noObjects", sketch.uid(sketch.addObject(arrayClass, {})));
    const auto self = sketch.reserve();
    sketch.fill(self, sketch.dictionary(
                          {{"NS.objects", sketch.uids({shared, self})}, {"$class", sketch.uid(arrayClass)}}));
    sketch.setTop("cycle", sketch.uid(self));
    sketch.setTop("text", sketch.uid(shared));
    sketch.setTop("plainText", sketch.string("plain"));
    sketch.setTop("null", sketch.uid(0));
    return sketch.bytes();
}

// What a list read gave before it had a path of its own: the Array decodeObject hands out, all Strings.
std::optional<std::vector<String>> textsOfArrayObject(KeyedUnarchiver& coder, std::string_view key) {
    const auto array = refCast<Array>(coder.decodeObject(key));
    if (!array) {
        return std::nullopt;
    }
    std::vector<String> texts;
    for (const auto& element : *array) {
        const auto text = refCast<String>(element);
        if (!text) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

TEST(LazyUnarchivingTest, TextListReadsAgreeWithObjectReads) {
    const Bytes bytes = listForms();
    const struct {
        const char* key;
        bool yields;
        const char* failure; // the archive's error code afterwards, or nullptr
    } cases[] = {
        {"texts", true, nullptr},
        {"mutableArray", true, nullptr},
        {"empty", true, nullptr},
        {"mutableStrings", true, nullptr},
        {"mixed", false, nullptr},
        {"unknownElement", false, nullptr},
        {"nested", false, nullptr},
        {"noObjects", false, nullptr},
        {"text", false, nullptr},
        {"plainText", false, nullptr},
        {"null", false, nullptr},
        {"missing", false, nullptr},
        {"nullElement", false, "archive.nil-element"},
        {"cycle", false, "archive.cycle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto values = KeyedUnarchiver::create(registry(), bytes).value();
        auto objects = KeyedUnarchiver::create(registry(), bytes).value();
        const auto texts = values->decodeStringArrayValue(c.key);
        const auto expected = textsOfArrayObject(*objects, c.key);
        EXPECT_EQ(texts.has_value(), c.yields);
        EXPECT_EQ(texts, expected);
        ASSERT_EQ(values->error().has_value(), c.failure != nullptr);
        ASSERT_EQ(objects->error().has_value(), c.failure != nullptr);
        if (c.failure != nullptr) {
            EXPECT_EQ(values->error()->code, c.failure);
            EXPECT_EQ(objects->error()->code, c.failure);
        }
    }
    auto unarchiver = KeyedUnarchiver::create(registry(), bytes).value();
    EXPECT_EQ(unarchiver->decodeStringArrayValue("texts"),
              (std::vector<String>{String::fromUtf8("a").value(),
                                   String::fromUtf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80").value(),
                                   String::fromUtf8("shared").value(), String::fromUtf8("shared").value()}));
}

TEST(LazyUnarchivingTest, TextListReadsCountEachObjectOnce) {
    // The array and its three distinct texts are four objects, however often and however they are read.
    const Bytes bytes = listForms();
    ArchiveLimits limits;
    limits.maxDecodedObjects = 4;
    auto unarchiver = KeyedUnarchiver::create(registry(), bytes, limits).value();
    EXPECT_TRUE(unarchiver->decodeStringArrayValue("texts"));
    EXPECT_TRUE(unarchiver->decodeStringArrayValue("sameTexts"));
    const auto array = refCast<Array>(unarchiver->decodeObject("texts"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array.get(), unarchiver->decodeObject("sameTexts").get());
    EXPECT_TRUE(unarchiver->decodeStringArrayValue("texts")); // now from the decoded Array
    EXPECT_FALSE(unarchiver->error());
    // One more object is one too many.
    EXPECT_FALSE(unarchiver->decodeStringArrayValue("mutableArray"));
    ASSERT_TRUE(unarchiver->error());
    EXPECT_EQ(unarchiver->error()->code, "archive.limit.objects");
}

TEST(LazyUnarchivingTest, AnUnarchiverOutlivesTheBytesItWasMadeFrom) {
    // Objects are read on demand, so create() must not lean on the caller's buffer (ASan sees it if it does).
    auto unarchiver = [] {
        Bytes bytes = valueForms();
        auto made = KeyedUnarchiver::create(registry(), bytes).value();
        std::fill(bytes.begin(), bytes.end(), std::byte{0xFF});
        return made;
    }();
    EXPECT_EQ(unarchiver->decodeStringValue("utf16"),
              String::fromUtf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80").value());
    EXPECT_TRUE(refCast<String>(unarchiver->decodeObject("mutable")));
    EXPECT_FALSE(unarchiver->error());
}

} // namespace
} // namespace platform
