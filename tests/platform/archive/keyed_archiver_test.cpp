// Tests of KeyedArchiver: every value kind survives a round trip through our reader, and the archives have
// Apple's layout as Python's plistlib, an independent reader, sees it.
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/archive/secure_coding.h"
#include "platform/plist/binary_reader.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/dictionary.h"
#include "platform/values/null.h"
#include "platform/values/number.h"
#include "platform/values/set.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "platform/values/uuid.h"
#include "tests/platform/archive/archive_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace platform {
namespace {

using namespace platform::literals;
using archive_test::Bytes;
using archive_test::runPython;

// Loads the archive with plistlib, checks Apple's layout, and gives the script `objects`, `top` and
// `resolve(value)` (UIDs followed, NS* forms turned into Python values) for its own assertions.
const std::string pythonPrelude = R"PY(
import math, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
archive = plistlib.loads(raw)
assert raw.startswith(b'bplist00'), 'not a binary plist'
assert set(archive) == {'$archiver', '$version', '$top', '$objects'}, archive.keys()
assert archive['$archiver'] == 'NSKeyedArchiver'
assert archive['$version'] == 100000 and type(archive['$version']) is int
objects, top = archive['$objects'], archive['$top']
assert objects[0] == '$null'

def uids_in(value):
    if isinstance(value, plistlib.UID):
        yield value.data
    elif isinstance(value, list):
        for element in value:
            yield from uids_in(element)
    elif isinstance(value, dict):
        for element in value.values():
            yield from uids_in(element)

for uid in uids_in(top):
    assert uid < len(objects)
class_names = []
for index, entry in enumerate(objects):
    for uid in uids_in(entry):
        assert uid < len(objects), (index, uid)
    if isinstance(entry, dict) and '$classname' in entry:
        assert set(entry) == {'$classname', '$classes'}, entry
        assert entry['$classes'][0] == entry['$classname'] and entry['$classes'][-1] == 'NSObject', entry
        class_names.append(entry['$classname'])
    elif isinstance(entry, dict):
        assert isinstance(entry.get('$class'), plistlib.UID), entry
        class_uid = entry['$class'].data
        # Apple's order: a class dictionary comes after the first object of its class.
        assert '$classname' in objects[class_uid], entry
assert len(class_names) == len(set(class_names)), 'class dictionaries are not shared: %r' % class_names
for index, entry in enumerate(objects):
    if isinstance(entry, dict) and '$classname' in entry:
        users = [i for i, e in enumerate(objects) if isinstance(e, dict) and e.get('$class') == plistlib.UID(index)]
        assert users and min(users) < index, (entry, users)

def resolve(value):
    if isinstance(value, plistlib.UID):
        if value.data == 0:
            return None
        value = objects[value.data]
    if isinstance(value, dict) and '$class' in value:
        name = objects[value['$class'].data]['$classname']
        if name in ('NSArray', 'NSMutableArray'):
            return [resolve(x) for x in value['NS.objects']]
        if name in ('NSSet', 'NSMutableSet'):
            return ('set', [resolve(x) for x in value['NS.objects']])
        if name in ('NSDictionary', 'NSMutableDictionary'):
            return dict(zip([resolve(k) for k in value['NS.keys']], [resolve(v) for v in value['NS.objects']]))
        if name == 'NSDate':
            return ('date', value['NS.time'])
        if name == 'NSNull':
            return ('null',)
        return (name, {k: resolve(v) for k, v in value.items() if k != '$class'})
    return value

root = resolve(top['root']) if 'root' in top else None
)PY";

void expectPython(const Bytes& archive, const std::string& assertions) {
    const auto result = runPython(pythonPrelude + assertions + "\nprint('ok')\n", archive);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
}

Bytes archive(const Ref<Object>& root) {
    auto bytes = KeyedArchiver::archivedData(root);
    EXPECT_TRUE(bytes.hasValue()) << bytes.error().describe();
    return bytes ? *bytes : Bytes();
}

Ref<Object> text(std::string_view utf8) {
    return makeRef<String>(String::fromUtf8(utf8).value());
}

ClassRegistry& platformRegistry() {
    static ClassRegistry* registry = [] {
        auto* made = new ClassRegistry();
        EXPECT_TRUE(registerPlatformClasses(*made));
        return made;
    }();
    return *registry;
}

Ref<Object> roundTrip(const Ref<Object>& object) {
    auto decoded = KeyedUnarchiver::unarchivedObject(platformRegistry(), archive(object));
    EXPECT_TRUE(decoded.hasValue()) << decoded.error().describe();
    return decoded ? *decoded : Ref<Object>();
}

// A record-like class with identity, written through SecureCoding.
class Holder : public Object, public SecureCoding {
public:
    std::string_view className() const override { return "Holder"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(first, "first");
        coder.encodeObject(second, "second");
        for (const auto& [key, value] : plainIntegers) {
            coder.encodeInteger(value, key);
        }
    }
    Ref<Object> first;
    Ref<Object> second;
    std::vector<std::pair<std::string, std::int64_t>> plainIntegers;
};

TEST(KeyedArchiverTest, NumbersKeepValueAndKind) {
    struct Case {
        const char* name;
        Number number;
        const char* python; // what plistlib reads
    };
    const Case cases[] = {
        {"int64 min", Number::fromInt64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"int64 max", Number::fromInt64(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {"zero", Number::fromInt64(0), "0"},
        {"negative", Number::fromInt64(-2), "-2"},
        {"4-byte boundary", Number::fromInt64(4294967296), "4294967296"},
        {"uint64 max", Number::fromUInt64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"uint64 2^63", Number::fromUInt64(9223372036854775808ULL), "9223372036854775808"},
        {"true", Number::fromBool(true), "True"},
        {"false", Number::fromBool(false), "False"},
        {"double 0.1", Number::fromDouble(0.1), "0.1"},
        {"double integral", Number::fromDouble(1.0), "1.0"},
        {"double huge", Number::fromDouble(-1e300), "-1e+300"},
        {"float 0.1", Number::fromFloat(0.1F), "0.10000000149011612"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = archive(makeRef<Number>(c.number));
        expectPython(
            bytes, std::string("assert repr(root) == '") + c.python + "', repr(root)\n" +
                       "assert type(root) is " +
                       (std::string(c.python) == "True" || std::string(c.python) == "False"
                            ? "bool"
                            : (std::strchr(c.python, '.') || std::strchr(c.python, 'e') ? "float" : "int")) +
                       "\n");
        const auto back = refCast<Number>(roundTrip(makeRef<Number>(c.number)));
        ASSERT_TRUE(back);
        const bool smallUnsigned = c.number.kind() == NumberKind::UnsignedInteger && c.number.exactInt64();
        if (!smallUnsigned) {
            EXPECT_EQ(*back, c.number); // same kind and value
        }
        EXPECT_TRUE(back->isEqual(c.number));
    }
}

TEST(KeyedArchiverTest, WideIntegersAndFourByteRealsOnTheWire) {
    // uint64 above the signed range: a 16-byte integer, high half zero.
    const Bytes wide =
        archive(makeRef<Number>(Number::fromUInt64(std::numeric_limits<std::uint64_t>::max())));
    const std::byte expectedWide[] = {
        std::byte{0x14}, std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},
        std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
        std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}};
    EXPECT_NE(std::search(wide.begin(), wide.end(), std::begin(expectedWide), std::end(expectedWide)),
              wide.end());

    // float32: a 4-byte real (0x22 3D CC CC CD), which our reader keeps as a 32-bit float.
    const Bytes real = archive(makeRef<Number>(Number::fromFloat(0.1F)));
    const std::byte expectedReal[] = {std::byte{0x22}, std::byte{0x3D}, std::byte{0xCC}, std::byte{0xCC},
                                      std::byte{0xCD}};
    EXPECT_NE(std::search(real.begin(), real.end(), std::begin(expectedReal), std::end(expectedReal)),
              real.end());
    const auto back = refCast<Number>(roundTrip(makeRef<Number>(Number::fromFloat(0.1F))));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind(), NumberKind::Float32);
    EXPECT_EQ(back->storedFloat(), 0.1F);
}

TEST(KeyedArchiverTest, TextsDataDatesAndObjectForms) {
    UUID::Bytes uuidBytes{};
    uuidBytes[0] = std::byte{0xE6};
    uuidBytes[15] = std::byte{0x5F};
    const std::byte someBytes[] = {std::byte{0}, std::byte{0xFF}, std::byte{0x80}};
    const Ref<Object> values[] = {
        text(""),
        text("plain ascii"),
        text("$null"),                         // only UID 0 means no object; this is text
        text("h\xC3\xA9llo \xF0\x9F\x8E\x89"), // outside the BMP: UTF-16 with a surrogate pair
        makeRef<Data>(std::vector<std::byte>{}),
        makeRef<Data>(std::span<const std::byte>(someBytes)),
        makeRef<Date>(-978307200.5), // 1970, before the reference date
        makeRef<Date>(0.0),
        makeRef<Date>(1e9),
        Null::null(),
        makeRef<URL>("index.xml"_str, makeRef<URL>("https://www.swift.org"_str)),
        makeRef<UUID>(uuidBytes),
        makeRef<Array>(),
        makeRef<Dictionary>(),
        makeRef<Set>(std::vector<Ref<Object>>{text("a"), text("b")}),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value->className());
        const auto back = roundTrip(value);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->className(), value->className());
        EXPECT_TRUE(back->isEqual(*value));
    }
    expectPython(archive(text("h\xC3\xA9llo \xF0\x9F\x8E\x89")),
                 "assert root == 'h\\u00e9llo \\U0001F389'\n");
    expectPython(archive(makeRef<Date>(-978307200.5)), "assert root == ('date', -978307200.5)\n");
    expectPython(archive(makeRef<URL>("index.xml"_str, makeRef<URL>("https://www.swift.org"_str))),
                 "assert root == ('NSURL', {'NS.base': ('NSURL', {'NS.base': None, 'NS.relative': "
                 "'https://www.swift.org'}), 'NS.relative': 'index.xml'})\n");
    expectPython(archive(makeRef<UUID>(uuidBytes)),
                 "assert root == ('NSUUID', {'NS.uuidbytes': bytes([0xE6] + [0] * 14 + [0x5F])})\n");
}

TEST(KeyedArchiverTest, NestedCollectionsAndSharedObjects) {
    const auto shared = text("shared");
    const auto date = makeRef<Date>(-1.0);
    const auto inner =
        makeRef<Array>(std::vector<Ref<Object>>{shared, makeRef<Number>(Number::fromInt64(7))});
    const auto dictionary = makeRef<Dictionary>(std::vector<Dictionary::Entry>{
        {text("list"), inner},
        {makeRef<Number>(Number::fromInt64(40400)), date},
        {text("again"), shared},
    });
    const auto root =
        makeRef<Array>(std::vector<Ref<Object>>{dictionary, inner, date, makeRef<Date>(2.0), shared});
    const Bytes bytes = archive(root);

    expectPython(bytes, R"PY(
assert root == [{'list': ['shared', 7], 40400: ('date', -1.0), 'again': 'shared'}, ['shared', 7], ('date', -1.0),
                ('date', 2.0), 'shared'], root
# One archive object per object: 'shared' is stored once, the inner array once, one NSDate class for two dates.
assert objects.count('shared') == 1
assert sum(1 for e in objects if isinstance(e, dict) and e.get('$classname') == 'NSDate') == 1
outer = objects[top['root'].data]['NS.objects']
assert outer[1] == objects[outer[0].data]['NS.objects'][0]  # the inner array: same UID in both places
assert outer[2] == objects[outer[0].data]['NS.objects'][1]  # the date: same UID
)PY");

    const auto back = refCast<Array>(roundTrip(root));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*root));
    // Shared in the archive, shared after decoding: the same object twice.
    const auto backDictionary = refCast<Dictionary>(back->objectAtIndex(0));
    ASSERT_TRUE(backDictionary);
    EXPECT_EQ(backDictionary->objectForKey(String("list"_str)).get(), back->objectAtIndex(1).get());
    EXPECT_EQ(back->objectAtIndex(4).get(), backDictionary->objectForKey(String("again"_str)).get());
}

TEST(KeyedArchiverTest, EqualButDistinctObjectsGetTheirOwnUids) {
    const auto root = makeRef<Array>(std::vector<Ref<Object>>{text("same"), text("same")});
    expectPython(archive(root),
                 "uids = objects[top['root'].data]['NS.objects']\nassert uids[0] != uids[1]\n");
}

TEST(KeyedArchiverTest, RecordsPlainValuesNullEntriesAndEscapedKeys) {
    const auto holder = makeRef<Holder>();
    holder->first = text("x");
    holder->plainIntegers = {
        {"count", 42}, {"$weird", -1}, {"big", std::numeric_limits<std::int64_t>::min()}};
    expectPython(archive(holder), R"PY(
assert root == ('Holder', {'first': 'x', 'second': None, 'count': 42, '$$weird': -1, 'big': -9223372036854775808}), root
entry = objects[top['root'].data]
assert entry['second'] == plistlib.UID(0)          # no object: a null entry, not a missing key
assert type(entry['count']) is int                 # the integer write stores a plain value, not a UID
holder_class = objects[entry['$class'].data]
assert holder_class == {'$classname': 'Holder', '$classes': ['Holder', 'NSObject']}, holder_class
)PY");
}

TEST(KeyedArchiverTest, SameInputSameBytes) {
    const auto build = [] {
        const auto holder = makeRef<Holder>();
        holder->first = makeRef<Array>(std::vector<Ref<Object>>{text("a"), makeRef<Date>(5.0)});
        holder->second = makeRef<Dictionary>(std::vector<Dictionary::Entry>{{text("k"), Null::null()}});
        return archive(holder);
    };
    EXPECT_EQ(build(), build());
}

TEST(KeyedArchiverTest, MisuseFailsTheArchive) {
    class NotCodable : public Object {};
    class WritesTwice : public Object, public SecureCoding {
    public:
        std::string_view className() const override { return "WritesTwice"; }
        void encodeWithCoder(KeyedArchiver& coder) const override {
            coder.encodeInteger(1, "key");
            coder.encodeBool(true, "key");
        }
    };
    class NilElement : public Object, public SecureCoding {
    public:
        std::string_view className() const override { return "NilElement"; }
        void encodeWithCoder(KeyedArchiver& coder) const override {
            const Ref<Object> elements[] = {makeRef<Number>(Number::fromInt64(1)), Ref<Object>()};
            coder.encodeArrayOfObjects(elements, "NS.objects");
        }
    };
    Ref<Object> deep = text("leaf");
    for (int i = 0; i < 600; ++i) {
        deep = makeRef<Array>(std::vector<Ref<Object>>{deep});
    }
    struct Case {
        const char* name;
        Ref<Object> root;
        const char* code;
    };
    const Case cases[] = {
        {"an object that is not archivable", makeRef<NotCodable>(), "archive.not-codable"},
        {"a key written twice", makeRef<WritesTwice>(), "archive.duplicate-key"},
        {"a collection with no object in it", makeRef<NilElement>(), "archive.nil-element"},
        {"nesting deeper than the archiver allows", deep, "archive.limit.depth"},
    };
    for (const auto& c : cases) {
        const auto result = KeyedArchiver::archivedData(c.root);
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
    }

    KeyedArchiver archiver;
    archiver.encodeObject(text("x"), "root");
    ASSERT_TRUE(archiver.finishEncoding());
    archiver.encodeObject(text("y"), "late");
    const auto second = archiver.finishEncoding();
    ASSERT_FALSE(second.hasValue());
    EXPECT_EQ(second.error().code, "archive.finished");
}

TEST(KeyedArchiverTest, TopLevelKeysAndPlainTopValues) {
    KeyedArchiver archiver;
    archiver.encodeObject(text("first"), "root");
    archiver.encodeInteger(5, "count");
    archiver.encodeObject(nullptr, "nothing");
    const auto bytes = archiver.finishEncoding();
    ASSERT_TRUE(bytes.hasValue());
    expectPython(*bytes,
                 "assert top == {'root': plistlib.UID(1), 'count': 5, 'nothing': plistlib.UID(0)}, top\n");
}

} // namespace
} // namespace platform
