// Tests of KeyedUnarchiver's decoding operations: typed (secure) decodes, the untyped read, the cache, and
// the top-level entry points.
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/archive/secure_coding.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "tests/platform/archive/archive_test_support.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using archive_test::ArchiveSketch;
using archive_test::Bytes;

Ref<Object> text(std::string_view utf8) {
    return makeRef<String>(String::fromUtf8(utf8).value());
}
Ref<Object> integer(std::int64_t value) {
    return makeRef<Number>(Number::fromInt64(value));
}

// A registered class that keeps whatever its untyped read of "content" yields.
class Box : public Object, public SecureCoding {
public:
    static constexpr std::string_view runtimeClassName = "Box";
    static bool supportsSecureCoding() { return true; }
    std::string_view className() const override { return runtimeClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(content, "content"); }
    static Ref<Box> initWithCoder(KeyedUnarchiver& coder) {
        auto box = makeRef<Box>();
        box->content = coder.decodeObject("content");
        return box;
    }
    Ref<Object> content;
};

// A registered class whose decoding constructor always yields nothing.
class Broken : public Object, public SecureCoding {
public:
    static constexpr std::string_view runtimeClassName = "Broken";
    static bool supportsSecureCoding() { return true; }
    std::string_view className() const override { return runtimeClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeInteger(1, "x"); }
    static Ref<Broken> initWithCoder(KeyedUnarchiver& /*coder*/) { return {}; }
};

// A registered class that does not support secure coding.
class Insecure : public Object, public SecureCoding {
public:
    static constexpr std::string_view runtimeClassName = "Insecure";
    static bool supportsSecureCoding() { return false; }
    std::string_view className() const override { return runtimeClassName; }
    void encodeWithCoder(KeyedArchiver& /*coder*/) const override {}
    static Ref<Insecure> initWithCoder(KeyedUnarchiver& /*coder*/) { return makeRef<Insecure>(); }
};

// Archivable, never registered.
class Mystery : public Object, public SecureCoding {
public:
    std::string_view className() const override { return "Mystery"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(text("secret"), "payload");
    }
};

class KeyedUnarchiverTest : public ::testing::Test {
protected:
    KeyedUnarchiverTest() {
        EXPECT_TRUE(registerPlatformClasses(m_registry));
        EXPECT_TRUE(m_registry.registerClass<Box>());
        EXPECT_TRUE(m_registry.registerClass<Broken>());
        EXPECT_TRUE(m_registry.registerClass<Insecure>());

        const auto strings = makeRef<Array>(std::vector<Ref<Object>>{text("a"), text("b")});
        const auto box = makeRef<Box>();
        box->content = strings;
        KeyedArchiver archiver;
        archiver.encodeObject(text("hello"), "text");
        archiver.encodeObject(integer(7), "number");
        archiver.encodeObject(makeRef<Number>(Number::fromBool(true)), "flag");
        archiver.encodeObject(makeRef<Date>(-3.0), "date");
        archiver.encodeObject(strings, "strings");
        archiver.encodeObject(strings, "sameStrings");
        archiver.encodeObject(makeRef<Array>(std::vector<Ref<Object>>{text("a"), integer(1)}), "mixed");
        archiver.encodeObject(box, "box");
        archiver.encodeObject(makeRef<Array>(std::vector<Ref<Object>>{box}), "boxes");
        archiver.encodeObject(makeRef<Broken>(), "broken");
        archiver.encodeObject(makeRef<Array>(std::vector<Ref<Object>>{text("a"), makeRef<Broken>()}),
                              "withBroken");
        archiver.encodeObject(makeRef<Mystery>(), "mystery");
        archiver.encodeObject(makeRef<Insecure>(), "insecure");
        archiver.encodeObject(nullptr, "null");
        archiver.encodeInteger(42, "plain");
        archiver.encodeDouble(2.5, "plainReal");
        archiver.encodeBool(true, "plainBool");
        archiver.encodeObject(box, "root");
        auto bytes = archiver.finishEncoding();
        EXPECT_TRUE(bytes.hasValue());
        m_bytes = *bytes;
    }

    std::unique_ptr<KeyedUnarchiver> open(bool requiresSecureCoding = true) {
        auto unarchiver = KeyedUnarchiver::create(m_registry, m_bytes, {}, requiresSecureCoding);
        EXPECT_TRUE(unarchiver.hasValue()) << unarchiver.error().describe();
        return std::move(*unarchiver);
    }

    ClassRegistry m_registry;
    Bytes m_bytes;
};

struct TypedCase {
    const char* key;
    AllowedClasses allowed;
    const char* expectedClass; // nullptr: yields nothing
};

// In this order on one unarchiver, so that later cases meet objects the earlier ones cached.
const TypedCase typedCases[] = {
    {"text", {"NSString"}, "NSString"},
    {"text", {"NSNumber"}, nullptr}, // an inline value is checked by its own type, cached or not
    {"text", {"NSObject"}, "NSString"},
    {"number", {"NSNumber"}, "NSNumber"},
    {"number", {"NSString", "NSDate"}, nullptr},
    {"flag", {"NSNumber"}, "NSNumber"},
    {"date", {"NSDate"}, "NSDate"},
    {"date", {"NSString"}, nullptr},
    {"strings", {"NSArray", "NSString"}, "NSArray"},
    {"sameStrings",
     {"NSArray", "NSNumber"},
     nullptr}, // cached array, elements re-checked under the new classes
    {"strings", {"NSArray"}, nullptr},
    {"strings", {"NSArray", "NSString"}, "NSArray"},
    {"mixed", {"NSArray", "NSString"}, nullptr},
    {"mixed", {"NSArray", "NSString", "NSNumber"}, "NSArray"},
    {"box", {"NSArray"}, nullptr},
    {"box", {"Box"}, "Box"},
    {"boxes", {"NSArray", "Box"}, "NSArray"}, // a record inside a collection decodes its own keys afresh
    {"missing", {"NSString"}, nullptr},
    {"null", {"NSString"}, nullptr},
    {"null", {"NSObject"}, nullptr},
    {"plain", {"NSNumber"}, nullptr}, // a plain value is not an object
    {"broken", {"Broken"}, nullptr},  // a nested object whose decoding yields nothing
    {"withBroken", {"NSArray", "NSString", "Broken"}, nullptr},
    {"mystery", {"Mystery"}, nullptr}, // not in the registry
    {"mystery", {"NSObject"}, nullptr},
    {"insecure", {"Insecure"}, nullptr}, // registered, but does not support secure coding
    {"text", {"NSString"}, "NSString"},  // and the archive still decodes after all of the above
};

TEST_F(KeyedUnarchiverTest, TypedDecodeTableInSequence) {
    const auto unarchiver = open();
    for (const auto& c : typedCases) {
        SCOPED_TRACE(std::string(c.key) + " as " + std::string(c.allowed.front()));
        const auto object = unarchiver->decodeObjectOfClasses(c.allowed, c.key);
        if (c.expectedClass == nullptr) {
            EXPECT_FALSE(object);
        } else {
            ASSERT_TRUE(object);
            EXPECT_EQ(object->className(), c.expectedClass);
        }
    }
    EXPECT_FALSE(unarchiver->error()) << unarchiver->error()->describe();
}

TEST_F(KeyedUnarchiverTest, TypedDecodeTableOneByOne) {
    for (const auto& c : typedCases) {
        SCOPED_TRACE(std::string(c.key) + " as " + std::string(c.allowed.front()));
        const auto unarchiver = open();
        EXPECT_EQ(static_cast<bool>(unarchiver->decodeObjectOfClasses(c.allowed, c.key)),
                  c.expectedClass != nullptr);
        EXPECT_FALSE(unarchiver->error());
    }
}

TEST_F(KeyedUnarchiverTest, UntypedReadAndPresence) {
    const auto unarchiver = open();
    const auto plain = refCast<Number>(unarchiver->decodeObject("plain"));
    ASSERT_TRUE(plain); // the integer write comes back as a number object holding it
    EXPECT_EQ(*plain, Number::fromInt64(42));
    EXPECT_EQ(*refCast<Number>(unarchiver->decodeObject("plainReal")), Number::fromDouble(2.5));
    EXPECT_EQ(*refCast<Number>(unarchiver->decodeObject("plainBool")), Number::fromBool(true));
    EXPECT_EQ(refCast<String>(unarchiver->decodeObject("text"))->utf8(), "hello");
    EXPECT_FALSE(unarchiver->decodeObject("null"));
    EXPECT_FALSE(unarchiver->decodeObject("missing"));
    EXPECT_FALSE(unarchiver->decodeObject("mystery"));
    EXPECT_FALSE(unarchiver->decodeObject("insecure"));
    EXPECT_TRUE(refCast<Box>(unarchiver->decodeObject("box")));

    for (const char* key : {"text", "null", "plain"}) {
        EXPECT_TRUE(unarchiver->containsValue(key)) << key;
    }
    EXPECT_FALSE(unarchiver->containsValue("missing"));
    EXPECT_TRUE(unarchiver->containsNullEntry("null"));
    EXPECT_FALSE(unarchiver->containsNullEntry("text"));
    EXPECT_FALSE(unarchiver->containsNullEntry("missing"));

    // Scalar reads of plain values, and 0 / false for anything else.
    EXPECT_EQ(unarchiver->decodeInt64("plain"), 42);
    EXPECT_EQ(unarchiver->decodeDouble("plainReal"), 2.5);
    EXPECT_EQ(unarchiver->decodeDouble("plain"), 42.0);
    EXPECT_TRUE(unarchiver->decodeBool("plainBool"));
    EXPECT_EQ(unarchiver->decodeInt64("text"), 0);
    EXPECT_EQ(unarchiver->decodeInt64("plainReal"), 0);
    EXPECT_FALSE(unarchiver->decodeBool("missing"));
    EXPECT_FALSE(unarchiver->error());

    // Without secure coding (tools), a registered class that does not support it is built.
    EXPECT_TRUE(open(false)->decodeObject("insecure"));
}

TEST_F(KeyedUnarchiverTest, OneArchiveObjectIsOneDecodedObject) {
    const auto unarchiver = open();
    const auto strings = unarchiver->decodeObject("strings");
    ASSERT_TRUE(strings);
    EXPECT_EQ(unarchiver->decodeObject("strings").get(), strings.get());
    EXPECT_EQ(unarchiver->decodeObjectOfClasses({"NSArray", "NSString"}, "sameStrings").get(), strings.get());
    const auto box = refCast<Box>(unarchiver->decodeObject("box"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->content.get(), strings.get());
    const auto boxes = refCast<Array>(unarchiver->decodeObject("boxes"));
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->objectAtIndex(0).get(), box.get());
}

TEST_F(KeyedUnarchiverTest, TopLevelEntryPoints) {
    const auto box = KeyedUnarchiver::unarchivedObjectOfClass<Box>(m_registry, m_bytes);
    ASSERT_TRUE(box.hasValue()) << box.error().describe();
    EXPECT_TRUE(refCast<Array>((*box)->content));

    struct Case {
        const char* name;
        Ref<Object> root;
        AllowedClasses allowed;
        const char* code;
    };
    const Case cases[] = {
        {"root of a refused class", text("x"), {"NSNumber"}, "archive.root-refused"},
        {"root of an unregistered class", makeRef<Mystery>(), {"NSObject"}, "archive.root-unknown-class"},
        {"no root object", nullptr, {"NSObject"}, "archive.root-missing"},
        {"root that yields nothing", makeRef<Broken>(), {"Broken"}, "archive.root-undecodable"},
        {"root that does not support secure coding",
         makeRef<Insecure>(),
         {"Insecure"},
         "archive.root-refused"},
    };
    for (const auto& c : cases) {
        const auto bytes = KeyedArchiver::archivedData(c.root);
        ASSERT_TRUE(bytes.hasValue());
        const auto result = KeyedUnarchiver::unarchivedObjectOfClasses(m_registry, c.allowed, *bytes);
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().message;
    }

    // A plain value as the root: refused by the secure entry point, handed out as a Number by the untyped
    // one.
    KeyedArchiver archiver;
    archiver.encodeInteger(9, "root");
    const auto plainRoot = archiver.finishEncoding();
    ASSERT_TRUE(plainRoot.hasValue());
    const auto refused = KeyedUnarchiver::unarchivedObjectOfClasses(m_registry, {"NSNumber"}, *plainRoot);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "archive.root-refused");
    const auto untyped = KeyedUnarchiver::unarchivedObject(m_registry, *plainRoot);
    ASSERT_TRUE(untyped.hasValue());
    EXPECT_EQ(*refCast<Number>(*untyped), Number::fromInt64(9));

    // An archive without "root" at all.
    KeyedArchiver other;
    other.encodeObject(text("x"), "notRoot");
    const auto noRoot = KeyedUnarchiver::unarchivedObject(m_registry, other.finishEncoding().value());
    ASSERT_FALSE(noRoot.hasValue());
    EXPECT_EQ(noRoot.error().code, "archive.root-missing");
}

TEST_F(KeyedUnarchiverTest, MutableFormsAndSubclassesAsFoundationWritesThem) {
    ArchiveSketch sketch;
    const std::uint32_t hello = sketch.addString("hello");
    const std::uint32_t array = sketch.reserve();
    const std::uint32_t mutableString = sketch.reserve();
    const std::uint32_t mutableData = sketch.reserve();
    const std::uint32_t arrayClass =
        sketch.addClass("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"});
    const std::uint32_t stringClass =
        sketch.addClass("NSMutableString", {"NSMutableString", "NSString", "NSObject"});
    const std::uint32_t dataClass = sketch.addClass("NSMutableData", {"NSMutableData", "NSData", "NSObject"});
    sketch.fill(array, sketch.dictionary({{"NS.objects", sketch.uids({hello, mutableString})},
                                          {"$class", sketch.uid(arrayClass)}}));
    // NS.string and NS.data hold plain values, not UIDs.
    sketch.fill(mutableString, sketch.dictionary({{"NS.string", sketch.string("mutable")},
                                                  {"$class", sketch.uid(stringClass)}}));
    const std::byte bytes[] = {std::byte{1}, std::byte{2}};
    sketch.fill(mutableData, sketch.dictionary({{"NS.data", sketch.builder().addData(bytes)},
                                                {"$class", sketch.uid(dataClass)}}));
    sketch.setRootUid(array);
    sketch.setTop("data", sketch.uid(mutableData));
    const Bytes archive = sketch.bytes();

    for (const AllowedClasses& allowed :
         {AllowedClasses{"NSArray", "NSString"}, AllowedClasses{"NSMutableArray", "NSString"}}) {
        const auto root = KeyedUnarchiver::unarchivedObjectOfClasses(m_registry, allowed, archive);
        ASSERT_TRUE(root.hasValue()) << root.error().describe();
        const auto decoded = refCast<Array>(*root);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->isEqual(Array({text("hello"), text("mutable")})));
    }
    // NSMutableString is a kind of NSString, not the other way round: the inline "hello" is refused.
    EXPECT_FALSE(
        KeyedUnarchiver::unarchivedObjectOfClasses(m_registry, {"NSArray", "NSMutableString"}, archive));
    EXPECT_FALSE(
        KeyedUnarchiver::unarchivedObjectOfClasses(m_registry, {"NSDictionary", "NSString"}, archive));

    const auto unarchiver = KeyedUnarchiver::create(m_registry, archive);
    ASSERT_TRUE(unarchiver.hasValue());
    const auto data = (*unarchiver)->decodeObjectOfClass<Data>("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 2U);
}

} // namespace
} // namespace platform
