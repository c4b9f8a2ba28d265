// Tests of the bytes KeyedArchiver writes: they are exactly what the general property-list writer makes of
// the same tree, at every reference width, and the value writes match writes of new objects byte for byte.
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/secure_coding.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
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

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

using archive_test::Bytes;

String str(std::string_view utf8) {
    return String::fromUtf8(utf8).value();
}

Ref<Object> text(std::string_view utf8) {
    return makeRef<String>(str(utf8));
}

// An object whose archive form is whatever the test's function writes.
class Writer : public Object, public SecureCoding {
public:
    explicit Writer(std::function<void(KeyedArchiver&)> write, std::string name = "Writer")
        : m_write(std::move(write)), m_name(std::move(name)) {}
    std::string_view className() const override { return m_name; }
    void encodeWithCoder(KeyedArchiver& coder) const override { m_write(coder); }

private:
    std::function<void(KeyedArchiver&)> m_write;
    std::string m_name;
};

Ref<Object> writer(std::function<void(KeyedArchiver&)> write, std::string name = "Writer") {
    return makeRef<Writer>(std::move(write), std::move(name));
}

std::uint64_t bigEndian(const Bytes& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

unsigned widthFor(std::uint64_t value) {
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

// The archive must read back, and writing what was read with the general writer (which numbers objects
// depth-first from the root, uniques equal scalars and picks the narrowest widths) must give the same bytes.
// Also checks the trailer's widths against the object count and the table's offset.
void expectCanonical(const Bytes& bytes, const std::string& what) {
    ASSERT_GE(bytes.size(), 40U) << what;
    const auto document = plist::readBinaryPlist(bytes);
    ASSERT_TRUE(document.hasValue()) << what << ": " << document.error().describe();
    const Bytes rewritten = plist::writeBinaryPlist(*document);
    EXPECT_TRUE(rewritten == bytes) << what << ": " << bytes.size()
                                    << " bytes written, the general writer makes " << rewritten.size();
    const std::size_t trailer = bytes.size() - 32;
    const std::uint64_t count = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t tableOffset = bigEndian(bytes, trailer + 24, 8);
    EXPECT_EQ(static_cast<unsigned>(bytes[trailer + 7]), widthFor(count)) << what;
    EXPECT_EQ(static_cast<unsigned>(bytes[trailer + 6]), widthFor(tableOffset)) << what;
}

Bytes archive(const Ref<Object>& root) {
    auto bytes = KeyedArchiver::archivedData(root);
    EXPECT_TRUE(bytes.hasValue()) << bytes.error().describe();
    return bytes ? *bytes : Bytes();
}

// Texts of every length up to 24, each twice, and for each the texts that differ from it in one byte, at
// every position; non-ASCII texts with the multi-byte character at either end. Texts are hashed and
// compared in word-sized pieces that overlap for most lengths, so this reaches every path.
std::vector<std::string> shortTextVariants() {
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= 24; ++length) {
        const std::string base(length, 'a');
        texts.push_back(base);
        texts.push_back(base);
        for (std::size_t at = 0; at < length; ++at) {
            std::string variant = base;
            variant[at] = 'b';
            texts.push_back(variant);
        }
        if (length >= 2) {
            texts.push_back("\xC3\xA9" + base.substr(2));
            texts.push_back(base.substr(2) + "\xC3\xA9");
        }
    }
    return texts;
}

TEST(KeyedArchiverLayoutTest, ArchivesAreWhatTheGeneralWriterMakesOfTheirTree) {
    const std::byte someBytes[] = {std::byte{0}, std::byte{0xFF}, std::byte{0x7F}};
    auto shared = text("shared text");
    auto base = makeRef<URL>(str("https://example.com/"));
    struct Case {
        const char* name;
        std::function<Ref<Object>()> root;
    };
    const Case cases[] = {
        {"a single string", [] { return text("alone"); }},
        {"no root object", [] { return Ref<Object>(); }},
        {"texts: empty, long, non-ASCII, outside the BMP, equal to a key",
         [] {
             return makeRef<Array>(std::vector<Ref<Object>>{
                 text(""), text("exactly fifteen"), text("a text well beyond fourteen characters"),
                 text("caf\xC3\xA9 \xE2\x82\xAC"), text("\xF0\x9F\x98\x80 grin"), text("NS.objects"),
                 text("$class"), text("$null")});
         }},
        {"numbers of every kind and edge",
         [] {
             std::vector<Ref<Object>> numbers;
             for (const Number& n : {Number::fromBool(true),
                                     Number::fromBool(false),
                                     Number::fromInt64(0),
                                     Number::fromInt64(-1),
                                     Number::fromInt64(255),
                                     Number::fromInt64(256),
                                     Number::fromInt64(65536),
                                     Number::fromInt64(0xFFFFFFFFLL),
                                     Number::fromInt64(0x100000000LL),
                                     Number::fromInt64(std::numeric_limits<std::int64_t>::min()),
                                     Number::fromUInt64(std::numeric_limits<std::uint64_t>::max()),
                                     Number::fromUInt64(1ULL << 63),
                                     Number::fromUInt64(7),
                                     Number::fromFloat(1.5f),
                                     Number::fromDouble(1.5),
                                     Number::fromDouble(0.0),
                                     Number::fromDouble(-0.0),
                                     Number::fromDouble(std::numeric_limits<double>::quiet_NaN()),
                                     Number::fromFloat(std::numeric_limits<float>::infinity()),
                                     Number::fromInt64(1),
                                     Number::fromDouble(1.0)}) {
                 numbers.push_back(makeRef<Number>(n));
             }
             return makeRef<Array>(std::move(numbers));
         }},
        {"every object form, shared objects and shared URL bases",
         [&] {
             auto map = makeRef<Dictionary>(std::vector<std::pair<Ref<Object>, Ref<Object>>>{
                 {text("k1"), shared}, {text("k2"), Null::null()}});
             return makeRef<Array>(std::vector<Ref<Object>>{
                 shared, map, makeRef<Set>(std::vector<Ref<Object>>{text("x"), text("y")}),
                 makeRef<Date>(Date(12345.5)), Null::null(), makeRef<URL>(str("a/b"), base),
                 makeRef<URL>(str("c"), base), makeRef<UUID>(UUID::Bytes{std::byte{1}, std::byte{2}}),
                 makeRef<Data>(Data(someBytes)), shared, makeRef<Array>(std::vector<Ref<Object>>{}), base});
         }},
        {"plain values, null entries, escaped keys and long keys",
         [&] {
             return writer([&](KeyedArchiver& coder) {
                 coder.encodeBool(true, "flag");
                 coder.encodeInteger(-5, "$negative");
                 coder.encodeInteger(100000, "version-like");
                 coder.encodeFloat(2.5f, "float");
                 coder.encodeDouble(2.5, "double");
                 coder.encodeBytes(someBytes, "a key much longer than fourteen characters");
                 coder.encodeObject(nullptr, "$null");
                 coder.encodeObject(shared, "shared");
                 coder.encodeObject(shared, "again");
                 coder.encodeObject(text("flag"), "$$class");
             });
         }},
        {"texts of every short length, pairs one byte apart at each position, non-ASCII at either end",
         [] {
             std::vector<Ref<Object>> texts;
             for (const std::string& t : shortTextVariants()) {
                 texts.push_back(text(t));
             }
             return makeRef<Array>(std::move(texts));
         }},
        {"Booleans written by many records, as values and as objects",
         [] {
             std::vector<Ref<Object>> records;
             for (int i = 0; i < 6; ++i) {
                 records.push_back(writer([i](KeyedArchiver& coder) {
                     coder.encodeBool(i % 2 == 0, "flag");
                     coder.encodeNewNumber(Number::fromBool(i % 3 == 0), "boxed");
                     coder.encodeInteger(i % 2, "integer");
                 }));
                 records.push_back(makeRef<Number>(Number::fromBool(i % 2 != 0)));
             }
             return makeRef<Array>(std::move(records));
         }},
        {"nested records, a cycle through a record, and value writes",
         [] {
             auto outer = makeRef<Writer>([](KeyedArchiver&) {}, "Outer");
             auto inner = writer(
                 [outer](KeyedArchiver& coder) {
                     coder.encodeNewString(str("inner text"), "text");
                     coder.encodeObject(outer, "parent"); // already being written: its UID, nothing more
                     coder.encodeNewStringArray(std::vector<String>{str("a"), str("inner text")}, "list");
                     coder.encodeNewDate(Date(-1.0), "when");
                 },
                 "Inner");
             return writer(
                 [inner](KeyedArchiver& coder) {
                     coder.encodeObject(inner, "child");
                     coder.encodeNewNumber(Number::fromFloat(0.99f), "price");
                     coder.encodeObject(inner, "same child");
                 },
                 "Outer");
         }},
    };
    for (const auto& c : cases) {
        expectCanonical(archive(c.root()), c.name);
    }

    KeyedArchiver topOnly;
    topOnly.encodeInteger(1, "one");
    topOnly.encodeDouble(1.0, "one as a real");
    topOnly.encodeBool(true, "true");
    const auto bytes = topOnly.finishEncoding();
    ASSERT_TRUE(bytes.hasValue());
    expectCanonical(*bytes, "plain values at the top only");
}

// Equal texts become one object and texts one byte apart never do. (Checked on the file's own objects: a
// wrong merge reads back as a consistent tree, which the general writer would write the same way.)
TEST(KeyedArchiverLayoutTest, TextsOneByteApartStayDistinctObjects) {
    const std::vector<std::string> variants = shortTextVariants();
    std::vector<Ref<Object>> texts;
    for (const std::string& t : variants) {
        texts.push_back(text(t));
    }
    const Bytes bytes = archive(makeRef<Array>(std::move(texts)));
    const auto document = plist::readBinaryPlist(bytes);
    ASSERT_TRUE(document.hasValue()) << document.error().describe();
    std::multiset<std::string> inFile;
    for (plist::ObjectIndex i = 0; i < document->size(); ++i) {
        if (document->kind(i) == plist::Kind::String) {
            inFile.insert(std::string(document->string(i)));
        }
    }
    for (const std::string& t : std::set<std::string>(variants.begin(), variants.end())) {
        EXPECT_EQ(inFile.count(t), 1U) << "the text '" << t << "' (" << t.size() << " bytes)";
    }
}

// Reference widths change at 256 and 65,536 objects; walk the object count across both edges, once with
// objects that have classes and once with plain values only (where a name interned for classes is unused).
TEST(KeyedArchiverLayoutTest, ReferenceWidthsAtTheirEdges) {
    const auto stringArray = [](std::size_t n) {
        std::vector<Ref<Object>> texts;
        texts.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            texts.push_back(text("t" + std::to_string(i)));
        }
        return archive(makeRef<Array>(std::move(texts)));
    };
    const auto plainValues = [](std::size_t n) {
        KeyedArchiver archiver;
        for (std::size_t i = 0; i < n; ++i) {
            archiver.encodeInteger(static_cast<std::int64_t>(i) + 1000, "k" + std::to_string(i));
        }
        auto bytes = archiver.finishEncoding();
        EXPECT_TRUE(bytes.hasValue());
        return bytes ? *bytes : Bytes();
    };
    std::set<unsigned> widths;
    for (std::size_t n = 115; n < 130; ++n) {
        const Bytes bytes = stringArray(n);
        expectCanonical(bytes, "array of " + std::to_string(n));
        widths.insert(static_cast<unsigned>(bytes[bytes.size() - 25]));
    }
    for (std::size_t n = 118; n < 130; ++n) {
        const Bytes bytes = plainValues(n);
        expectCanonical(bytes, "top values " + std::to_string(n));
        widths.insert(static_cast<unsigned>(bytes[bytes.size() - 25]));
    }
    for (std::size_t n = 32755; n < 32770; n += 3) {
        const Bytes bytes = stringArray(n);
        expectCanonical(bytes, "array of " + std::to_string(n));
        widths.insert(static_cast<unsigned>(bytes[bytes.size() - 25]));
    }
    // Both edges were crossed.
    EXPECT_EQ(widths, (std::set<unsigned>{1, 2, 4}));
}

// The value writes stand for new objects: the same archive, byte for byte, as encodeObject of a new object.
TEST(KeyedArchiverLayoutTest, ValueWritesEqualWritesOfNewObjects) {
    using Write = std::function<void(KeyedArchiver&, bool)>;
    const auto number = [](Number n) -> Write {
        return [n](KeyedArchiver& coder, bool asValue) {
            if (asValue) {
                coder.encodeNewNumber(n, "n");
            } else {
                coder.encodeObject(makeRef<Number>(n), "n");
            }
        };
    };
    const auto textWrite = [](std::string utf8) -> Write {
        return [utf8](KeyedArchiver& coder, bool asValue) {
            if (asValue) {
                coder.encodeNewString(str(utf8), "t");
            } else {
                coder.encodeObject(text(utf8), "t");
            }
        };
    };
    const auto listWrite = [](std::vector<std::string> texts) -> Write {
        return [texts](KeyedArchiver& coder, bool asValue) {
            std::vector<String> values;
            std::vector<Ref<Object>> objects;
            for (const auto& t : texts) {
                values.push_back(str(t));
                objects.push_back(text(t));
            }
            if (asValue) {
                coder.encodeNewStringArray(values, "list");
            } else {
                coder.encodeObject(makeRef<Array>(std::move(objects)), "list");
            }
        };
    };
    const auto dateWrite = [](double seconds) -> Write {
        return [seconds](KeyedArchiver& coder, bool asValue) {
            if (asValue) {
                coder.encodeNewDate(Date(seconds), "d");
            } else {
                coder.encodeObject(makeRef<Date>(Date(seconds)), "d");
            }
        };
    };
    struct Case {
        const char* name;
        Write write;
    };
    const Case cases[] = {
        {"ASCII text", textWrite("plain")},
        {"empty text", textWrite("")},
        {"non-ASCII text", textWrite("\xC3\xBC\xF0\x9F\x98\x80")},
        {"text equal to a key", textWrite("t")},
        {"Boolean", number(Number::fromBool(true))},
        {"signed", number(Number::fromInt64(-42))},
        {"unsigned in the signed range", number(Number::fromUInt64(42))},
        {"unsigned above it", number(Number::fromUInt64(std::numeric_limits<std::uint64_t>::max()))},
        {"float", number(Number::fromFloat(0.1f))},
        {"double", number(Number::fromDouble(0.1))},
        {"date", dateWrite(1e9)},
        {"list of texts", listWrite({"one", "two", "one"})},
        {"empty list", listWrite({})},
    };
    for (const auto& c : cases) {
        // Twice in one object, next to a shared string, so that uniquing across the two shows as well.
        const auto make = [&](bool asValue) {
            return archive(writer([&c, asValue](KeyedArchiver& coder) {
                c.write(coder, asValue);
                coder.encodeObject(text("plain"), "other");
            }));
        };
        const Bytes asValue = make(true);
        EXPECT_TRUE(asValue == make(false)) << c.name;
        expectCanonical(asValue, c.name);
    }
}

TEST(KeyedArchiverLayoutTest, KeysAreTheirTextsWhereverTheyLive) {
    // One buffer holding different keys in turn, then the first key again from elsewhere: each text is
    // its own key, and a key written twice is caught whatever memory it comes from.
    char buffer[] = "alpha";
    KeyedArchiver archiver;
    archiver.encodeInteger(1, std::string_view(buffer, 5));
    std::memcpy(buffer, "gamma", 5);
    archiver.encodeInteger(2, std::string_view(buffer, 5));
    const auto bytes = archiver.finishEncoding();
    ASSERT_TRUE(bytes.hasValue());
    const auto result = archive_test::runPython("import plistlib, sys\n"
                                                "top = plistlib.load(open(sys.argv[1], 'rb'))['$top']\n"
                                                "assert top == {'alpha': 1, 'gamma': 2}, top\n"
                                                "print('ok')\n",
                                                *bytes);
    EXPECT_EQ(result.status, 0) << result.output;

    const std::string again = "alpha";
    KeyedArchiver twice;
    twice.encodeInteger(1, "alpha");
    twice.encodeInteger(2, again);
    const auto failed = twice.finishEncoding();
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().code, "archive.duplicate-key");

    // Many keys in one object: distinct ones never count as repeats, and a repeat among them is found.
    for (const bool repeat : {false, true}) {
        const auto many = KeyedArchiver::archivedData(writer([repeat](KeyedArchiver& coder) {
            for (int i = 0; i < 300; ++i) {
                coder.encodeInteger(i, "key" + std::to_string(i));
            }
            if (repeat) {
                coder.encodeBool(true, "key" + std::to_string(123));
            }
        }));
        EXPECT_EQ(many.hasValue(), !repeat);
        if (many) {
            expectCanonical(*many, "300 keys");
        } else {
            EXPECT_EQ(many.error().code, "archive.duplicate-key");
        }
    }

    // "$a" is archived as "$$a", so it never meets a key spelled "$$a" (archived as "$$$a").
    const auto escaped = KeyedArchiver::archivedData(writer([](KeyedArchiver& coder) {
        coder.encodeInteger(1, "$a");
        coder.encodeInteger(2, "$$a");
    }));
    ASSERT_TRUE(escaped.hasValue());
    const auto escapedResult =
        archive_test::runPython("import plistlib, sys\n"
                                "objects = plistlib.load(open(sys.argv[1], 'rb'))['$objects']\n"
                                "entry = objects[1]\n"
                                "assert entry['$$a'] == 1 and entry['$$$a'] == 2, entry\n"
                                "print('ok')\n",
                                *escaped);
    EXPECT_EQ(escapedResult.status, 0) << escapedResult.output;
}

TEST(KeyedArchiverLayoutTest, MisuseOfValueWritesAndKeysFailsTheArchive) {
    struct Case {
        const char* name;
        std::function<void(KeyedArchiver&)> write;
        const char* code;
    };
    const Case cases[] = {
        {"a key that is not UTF-8", [](KeyedArchiver& coder) { coder.encodeInteger(1, "bad\xFF"); },
         "bplist.builder.utf8"},
        {"a value write under a key already written",
         [](KeyedArchiver& coder) {
             coder.encodeNewString(str("x"), "k");
             coder.encodeNewStringArray(std::vector<String>{}, "k");
         },
         "archive.duplicate-key"},
        {"a date under a key already written",
         [](KeyedArchiver& coder) {
             coder.encodeNewNumber(Number::fromInt64(1), "k");
             coder.encodeNewDate(Date(0), "k");
         },
         "archive.duplicate-key"},
    };
    for (const auto& c : cases) {
        const auto result = KeyedArchiver::archivedData(writer(c.write));
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
    }

    // A date or a list is an object of its own, and counts against the nesting limit like any other.
    for (const bool list : {false, true}) {
        std::function<Ref<Object>(std::size_t)> chain = [&](std::size_t depth) -> Ref<Object> {
            if (depth == 0) {
                return writer([list](KeyedArchiver& coder) {
                    if (list) {
                        coder.encodeNewStringArray(std::vector<String>{str("deep")}, "leaf");
                    } else {
                        coder.encodeNewDate(Date(1), "leaf");
                    }
                });
            }
            auto inner = chain(depth - 1);
            return writer([inner](KeyedArchiver& coder) { coder.encodeObject(inner, "next"); });
        };
        const auto tooDeep = KeyedArchiver::archivedData(chain(KeyedArchiver::maxDepth - 1));
        ASSERT_FALSE(tooDeep.hasValue());
        EXPECT_EQ(tooDeep.error().code, "archive.limit.depth");
        EXPECT_TRUE(KeyedArchiver::archivedData(chain(KeyedArchiver::maxDepth - 2)).hasValue());
    }
}

} // namespace
} // namespace platform
