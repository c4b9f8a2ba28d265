// Tests of the record conventions, end to end through the keyed archiver and unarchiver, with one example
// record per decoding scheme (tests/records/compile_fail/example_record.h).
#include "platform/archive/platform_classes.h"
#include "records/comm_objects.h"
#include "records/register_records.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/records/compile_fail/example_record.h"

#include <gtest/gtest.h>
#include <limits>

namespace agent::testing {
namespace {

using namespace platform::literals;
using platform::ClassRegistry;
using platform::makeRef;
using platform::Object;

class CommObjectsTest : public ::testing::Test {
protected:
    CommObjectsTest() {
        EXPECT_TRUE(platform::registerPlatformClasses(m_registry));
        EXPECT_TRUE(registerRecordClasses(m_registry));
        EXPECT_TRUE(m_registry.registerClass<ExampleNote>());
        EXPECT_TRUE(m_registry.registerClass<ExampleEntry>());
    }

    template <typename T> Ref<T> roundTrip(const Ref<T>& record) {
        const auto bytes = KeyedArchiver::archivedData(record);
        EXPECT_TRUE(bytes.hasValue()) << bytes.error().describe();
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<T>(m_registry, *bytes);
        EXPECT_TRUE(back.hasValue()) << back.error().describe();
        return back ? *back : Ref<T>();
    }

    // Decodes the root of an archive made by `write`, which fills the root object's dictionary directly.
    template <typename T>
    platform::Expected<Ref<T>> decodeWritten(const std::function<void(KeyedArchiver&)>& write) {
        class Writer : public Object, public platform::SecureCoding {
        public:
            explicit Writer(const std::function<void(KeyedArchiver&)>& function) : m_function(function) {}
            std::string_view className() const override { return T::runtimeClassName; }
            void encodeWithCoder(KeyedArchiver& coder) const override { m_function(coder); }

        private:
            const std::function<void(KeyedArchiver&)>& m_function;
        };
        const auto bytes = KeyedArchiver::archivedData(makeRef<Writer>(write));
        EXPECT_TRUE(bytes.hasValue());
        return KeyedUnarchiver::unarchivedObjectOfClass<T>(m_registry, *bytes);
    }

    ClassRegistry m_registry;
};

Ref<ExampleNote> note(const String& title = "title"_str) {
    return makeRef<ExampleNote>(title, true, Date(-10.25), "author \xF0\x9F\x96\x8A"_str, Ref<ExampleNote>());
}

TEST_F(CommObjectsTest, ClassLevelSecureCoding) {
    EXPECT_TRUE(ExampleNote::supportsSecureCoding());
    EXPECT_TRUE(ExampleEntry::supportsSecureCoding());
    EXPECT_TRUE(m_registry.find("ExampleNote")->supportsSecureCoding);
    EXPECT_EQ(m_registry.find("ExampleNote")->classChain,
              (std::vector<std::string>{"ExampleNote", "NSObject"}));
}

TEST_F(CommObjectsTest, TypedSchemeRoundTrip) {
    const auto reply = makeRef<ExampleNote>(""_str, false, Date(0), std::nullopt, Ref<ExampleNote>());
    const auto original =
        makeRef<ExampleNote>("h\xC3\xA9llo"_str, true, Date(-978307200.0), std::nullopt, reply);
    const auto back = roundTrip(original);
    ASSERT_TRUE(back);
    EXPECT_NE(back.get(), original.get());
    EXPECT_EQ(back->title(), original->title());
    EXPECT_TRUE(back->pinned());
    EXPECT_EQ(back->created(), Date(-978307200.0));
    EXPECT_FALSE(back->author().has_value()); // absent: written as a null entry, read back absent
    ASSERT_TRUE(back->reply());
    EXPECT_EQ(back->reply()->title(), ""_str); // the empty text is a present value
    EXPECT_FALSE(back->reply()->pinned());
}

TEST_F(CommObjectsTest, TypedSchemeYieldsNothingWhenARequiredKeyYieldsNothing) {
    const auto writeAllBut = [](std::string_view skipped,
                                const std::function<void(KeyedArchiver&)>& instead) {
        return [skipped, instead](KeyedArchiver& coder) {
            if (skipped != "titleKey") {
                encodeText(coder, "t"_str, "titleKey");
            }
            if (skipped != "pinnedKey") {
                encodeBoolean(coder, true, "pinnedKey");
            }
            if (skipped != "createdKey") {
                encodeDate(coder, Date(1), "createdKey");
            }
            instead(coder);
        };
    };
    const auto nothing = [](KeyedArchiver&) {};
    struct Case {
        const char* name;
        std::function<void(KeyedArchiver&)> write;
    };
    const Case cases[] = {
        {"missing title", writeAllBut("titleKey", nothing)},
        {"null entry under title",
         writeAllBut("titleKey", [](KeyedArchiver& c) { c.encodeObject(nullptr, "titleKey"); })},
        {"number under title",
         writeAllBut("titleKey", [](KeyedArchiver& c) { encodeInt64(c, std::int64_t{5}, "titleKey"); })},
        {"plain value under pinned",
         writeAllBut("pinnedKey", [](KeyedArchiver& c) { c.encodeBool(true, "pinnedKey"); })},
        {"string under pinned",
         writeAllBut("pinnedKey", [](KeyedArchiver& c) { encodeText(c, "1"_str, "pinnedKey"); })},
        {"string under created",
         writeAllBut("createdKey", [](KeyedArchiver& c) { encodeText(c, "2001"_str, "createdKey"); })},
        {"nested record that does not decode",
         writeAllBut("",
                     [](KeyedArchiver& c) {
                         class Hollow : public CommObject {
                         public:
                             std::string_view className() const override { return "ExampleNote"; }
                             void encodeWithCoder(KeyedArchiver& /*coder*/) const override {}
                         };
                         c.encodeObject(makeRef<Hollow>(), "replyKey");
                     })},
        {"another record class nested",
         writeAllBut("", [](KeyedArchiver& c) { c.encodeObject(makeRef<ExampleEntry>(), "replyKey"); })},
    };
    for (const auto& c : cases) {
        const auto result = decodeWritten<ExampleNote>(c.write);
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, "archive.root-undecodable") << c.name;
    }
    // With every required key right, and an optional key of the wrong class, the record decodes.
    const auto ok = decodeWritten<ExampleNote>(
        writeAllBut("", [](KeyedArchiver& c) { encodeInt64(c, std::int64_t{1}, "authorKey"); }));
    ASSERT_TRUE(ok.hasValue()) << ok.error().describe();
    EXPECT_FALSE((*ok)->author().has_value());
}

TEST_F(CommObjectsTest, BooleanFieldsAreBoolValueOfAnyNumber) {
    struct Case {
        Ref<Number> stored;
        bool expected;
    };
    const Case cases[] = {
        {makeRef<Number>(Number::fromInt64(0)), false},    {makeRef<Number>(Number::fromInt64(1)), true},
        {makeRef<Number>(Number::fromInt64(2)), true},     {makeRef<Number>(Number::fromInt64(-1)), true},
        {makeRef<Number>(Number::fromDouble(0.0)), false}, {makeRef<Number>(Number::fromDouble(0.5)), true},
        {makeRef<Number>(Number::fromBool(false)), false},
    };
    for (const auto& c : cases) {
        const auto result = decodeWritten<ExampleNote>([&c](KeyedArchiver& coder) {
            encodeText(coder, "t"_str, "titleKey");
            encodeNumber(coder, c.stored, "pinnedKey");
            encodeDate(coder, Date(1), "createdKey");
        });
        ASSERT_TRUE(result.hasValue());
        EXPECT_EQ((*result)->pinned(), c.expected) << c.stored->doubleValue();
    }
}

TEST_F(CommObjectsTest, UntypedSchemeRoundTripOfEveryValueKind) {
    const auto shared = note("shared"_str);
    const auto entry = makeRef<ExampleEntry>();
    entry->name = "\xF0\x9F\x8E\x89"_str;
    entry->enabled = false;
    entry->updated = Date(-0.5);
    entry->count = std::numeric_limits<std::int64_t>::min();
    entry->offset = std::numeric_limits<std::int64_t>::max();
    entry->size = std::numeric_limits<std::uint64_t>::max();
    entry->ratio = 0.1F;
    entry->number = makeRef<Number>(Number::fromBool(true));
    entry->tags = std::vector<String>{"a"_str, ""_str};
    entry->notes = std::vector<Ref<ExampleNote>>{shared, note("other"_str), shared};
    entry->pinnedNote = shared;

    const auto back = roundTrip(entry);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, entry->name);
    EXPECT_EQ(back->enabled, std::optional<bool>(false));
    EXPECT_EQ(back->updated, entry->updated);
    EXPECT_EQ(back->count, entry->count);
    EXPECT_EQ(back->offset, entry->offset);
    EXPECT_EQ(back->size, entry->size);
    EXPECT_EQ(back->ratio, std::optional<float>(0.1F));
    ASSERT_TRUE(back->number);
    EXPECT_EQ(*back->number, Number::fromBool(true)); // the number object keeps its kind
    EXPECT_EQ(back->tags, entry->tags);
    ASSERT_TRUE(back->notes);
    ASSERT_EQ(back->notes->size(), 3U);
    EXPECT_EQ((*back->notes)[0].get(), (*back->notes)[2].get()); // one record, held twice
    EXPECT_EQ((*back->notes)[0].get(), back->pinnedNote.get());
    EXPECT_EQ((*back->notes)[1]->title(), "other"_str);

    // Every absent optional is a null entry, and comes back absent.
    const auto empty = roundTrip(makeRef<ExampleEntry>());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->name || empty->enabled || empty->updated || empty->offset || empty->size ||
                 empty->ratio || empty->tags || empty->notes);
    EXPECT_FALSE(empty->number);
    EXPECT_EQ(empty->count, 0);
}

TEST_F(CommObjectsTest, UntypedSchemeAcceptanceRules) {
    const auto decode = [this](const std::function<void(KeyedArchiver&)>& write) {
        auto result = decodeWritten<ExampleEntry>(write);
        EXPECT_TRUE(result.hasValue()); // the untyped scheme never fails
        return result ? *result : Ref<ExampleEntry>();
    };
    const auto number = [](Number value) { return Ref<Object>(makeRef<Number>(value)); };
    const auto text = [](const char* value) {
        return Ref<Object>(makeRef<String>(String::fromUtf8(value).value()));
    };

    struct Case {
        const char* name;
        const char* key;
        Ref<Object> stored;
        std::function<bool(const ExampleEntry&)> accepted;
    };
    const Case cases[] = {
        {"number under a text", "name", number(Number::fromInt64(1)), [](auto& e) { return !e.name; }},
        {"Boolean 1 under a Boolean", "enabled", number(Number::fromInt64(1)),
         [](auto& e) { return e.enabled == true; }},
        {"2 under a Boolean", "enabled", number(Number::fromInt64(2)), [](auto& e) { return !e.enabled; }},
        {"string under a date", "updated", text("yesterday"), [](auto& e) { return !e.updated; }},
        {"7 under a signed field", "offset", number(Number::fromInt64(7)),
         [](auto& e) { return e.offset == 7; }},
        {"7.0 under a signed field", "offset", number(Number::fromDouble(7.0)),
         [](auto& e) { return e.offset == 7; }},
        {"7.5 under a signed field", "offset", number(Number::fromDouble(7.5)),
         [](auto& e) { return !e.offset; }},
        {"string 7 under a signed field", "offset", text("7"), [](auto& e) { return !e.offset; }},
        {"2^64-1 under a signed field", "offset",
         number(Number::fromUInt64(std::numeric_limits<std::uint64_t>::max())),
         [](auto& e) { return !e.offset; }},
        {"-1 under an unsigned field", "size", number(Number::fromInt64(-1)),
         [](auto& e) { return !e.size; }},
        {"3 under an unsigned field", "size", number(Number::fromInt64(3)),
         [](auto& e) { return e.size == 3U; }},
        {"0.1 double under a float", "ratio", number(Number::fromDouble(0.1)),
         [](auto& e) { return !e.ratio; }},
        {"0.5 double under a float", "ratio", number(Number::fromDouble(0.5)),
         [](auto& e) { return e.ratio == 0.5F; }},
        {"string under a number object", "number", text("1"), [](auto& e) { return !e.number; }},
        {"one number among texts", "tags",
         makeRef<platform::Array>(std::vector<Ref<Object>>{text("a"), number(Number::fromInt64(1))}),
         [](auto& e) { return !e.tags; }},
        {"empty array of texts", "tags", makeRef<platform::Array>(),
         [](auto& e) { return e.tags && e.tags->empty(); }},
        {"text under a list of records", "notes", text("x"), [](auto& e) { return !e.notes; }},
        {"other record under a record", "pinnedNote", makeRef<ExampleEntry>(),
         [](auto& e) { return !e.pinnedNote; }},
    };
    for (const auto& c : cases) {
        const auto entry = decode([&c](KeyedArchiver& coder) {
            coder.encodeObject(c.stored, c.key);
            if (std::string_view(c.key) != "name") {
                encodeText(coder, "still read"_str, "name");
            }
        });
        ASSERT_TRUE(entry) << c.name;
        EXPECT_TRUE(c.accepted(*entry)) << c.name;
        if (std::string_view(c.key) != "name") {
            EXPECT_EQ(entry->name, std::optional<String>("still read"_str))
                << c.name; // other fields unaffected
        }
    }
}

TEST_F(CommObjectsTest, ArchiveFormsAsAnIndependentReaderSeesThem) {
    const auto entry = makeRef<ExampleEntry>();
    entry->enabled = true;
    entry->count = 42;
    entry->size = std::numeric_limits<std::uint64_t>::max();
    entry->ratio = 0.5F;
    entry->tags = std::vector<String>{"x"_str};
    entry->notes = std::vector<Ref<ExampleNote>>{note()};
    const auto bytes = KeyedArchiver::archivedData(entry);
    ASSERT_TRUE(bytes.hasValue());
    const auto result = archive_test::runPython(R"PY(
import plistlib, sys
archive = plistlib.load(open(sys.argv[1], 'rb'))
objects = archive['$objects']
entry = objects[archive['$top']['root'].data]
def at(key):
    return objects[entry[key].data]
assert objects[entry['$class'].data] == {'$classname': 'ExampleEntry', '$classes': ['ExampleEntry', 'NSObject']}
assert at('enabled') is True                         # a Boolean is a number made from a Bool
assert entry['count'] == 42                           # the integer write: a plain value
assert at('size') == 2**64 - 1
assert at('ratio') == 0.5
assert entry['name'] == plistlib.UID(0)               # absent: a null entry
assert objects[at('tags')['$class'].data]['$classname'] == 'NSArray'
note = objects[at('notes')['NS.objects'][0].data]
assert objects[note['$class'].data]['$classes'] == ['ExampleNote', 'NSObject']
assert objects[note['titleKey'].data] == 'title'
assert objects[note['pinnedKey'].data] is True
assert objects[objects[note['createdKey'].data]['$class'].data]['$classname'] == 'NSDate'
assert objects[note['authorKey'].data] == 'author \U0001F58A'
print('ok')
)PY",
                                                *bytes);
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(CommObjectsTest, ReferenceCycleBetweenRecordsIsACleanFailure) {
    const auto first = note("first"_str);
    const auto second = note("second"_str);
    first->setReply(second);
    second->setReply(first);
    const auto bytes = KeyedArchiver::archivedData(first);
    first->setReply(nullptr); // break the cycle so that both notes are freed
    ASSERT_TRUE(bytes.hasValue());
    const auto result = KeyedUnarchiver::unarchivedObjectOfClass<ExampleNote>(m_registry, *bytes);
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().code, "archive.cycle");
}

} // namespace
} // namespace agent::testing
