// The payload codec: every kind round-trips, an independent reader sees the documented layout, and what does
// not fit its declared kind is refused with the exact error.
#include "ipc_test_support.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/archive/secure_coding.h"
#include "platform/ipc/message_codec.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace platform;
using namespace platform::ipc;
using ipc_test::text;

using ipc_test::OtherRecord;
using ipc_test::SampleRecord;

const ClassRegistry& registry() {
    return *ipc_test::testRegistry();
}

Ref<Object> obj(Ref<Object> object) {
    return object;
}

Expected<DecodedMessage> decodeAs(std::span<const std::byte> payload, const std::string& selector,
                                  const std::vector<ValueType>& types) {
    return decodePayload(
        payload,
        [&](std::string_view s) -> const std::vector<ValueType>* { return s == selector ? &types : nullptr; },
        registry());
}

struct KindCase {
    const char* what;
    ValueType type;
    Argument value;
    std::function<void(const Argument&)> check;
};

std::vector<KindCase> everyKind() {
    const std::vector<std::byte> bytes{std::byte{0}, std::byte{0xFF}, std::byte{'P'}};
    return {
        {"string (non-ASCII)", ValueType::string(), text("caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x98\x80"),
         [](const Argument& a) {
             EXPECT_EQ(ipc_test::textOf(a), "caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x98\x80");
         }},
        {"empty string", ValueType::string(), text(""),
         [](const Argument& a) { EXPECT_EQ(ipc_test::textOf(a), ""); }},
        {"boolean true", ValueType::boolean(), true,
         [](const Argument& a) { EXPECT_EQ(std::get<bool>(a), true); }},
        {"boolean false", ValueType::boolean(), false,
         [](const Argument& a) { EXPECT_EQ(std::get<bool>(a), false); }},
        {"int32 min", ValueType::int32(), std::numeric_limits<std::int32_t>::min(),
         [](const Argument& a) {
             EXPECT_EQ(std::get<std::int32_t>(a), std::numeric_limits<std::int32_t>::min());
         }},
        {"int64 max", ValueType::int64(), std::numeric_limits<std::int64_t>::max(),
         [](const Argument& a) {
             EXPECT_EQ(std::get<std::int64_t>(a), std::numeric_limits<std::int64_t>::max());
         }},
        {"int64 negative", ValueType::int64(), std::int64_t{-5},
         [](const Argument& a) { EXPECT_EQ(std::get<std::int64_t>(a), -5); }},
        {"number unsigned above int64", ValueType::number(),
         obj(makeRef<Number>(Number::fromUInt64(std::numeric_limits<std::uint64_t>::max()))),
         [](const Argument& a) {
             auto n = refCast<Number>(std::get<Ref<Object>>(a));
             ASSERT_TRUE(n);
             EXPECT_EQ(*n, Number::fromUInt64(std::numeric_limits<std::uint64_t>::max()));
         }},
        {"number float32", ValueType::number(), obj(makeRef<Number>(Number::fromFloat(1.5F))),
         [](const Argument& a) {
             EXPECT_EQ(*refCast<Number>(std::get<Ref<Object>>(a)), Number::fromFloat(1.5F));
         }},
        {"number double", ValueType::number(), obj(makeRef<Number>(Number::fromDouble(0.1))),
         [](const Argument& a) {
             EXPECT_EQ(*refCast<Number>(std::get<Ref<Object>>(a)), Number::fromDouble(0.1));
         }},
        {"number boolean", ValueType::number(), obj(makeRef<Number>(Number::fromBool(true))),
         [](const Argument& a) {
             EXPECT_EQ(*refCast<Number>(std::get<Ref<Object>>(a)), Number::fromBool(true));
         }},
        {"number negative", ValueType::number(), obj(makeRef<Number>(Number::fromInt64(-7))),
         [](const Argument& a) {
             EXPECT_EQ(*refCast<Number>(std::get<Ref<Object>>(a)), Number::fromInt64(-7));
         }},
        {"array", ValueType::array(),
         obj(makeRef<Array>(std::vector<Ref<Object>>{std::get<Ref<Object>>(text("a")),
                                                     makeRef<Number>(Number::fromInt64(2))})),
         [](const Argument& a) {
             auto array = refCast<Array>(std::get<Ref<Object>>(a));
             ASSERT_TRUE(array);
             ASSERT_EQ(array->count(), 2U);
             EXPECT_EQ(refCast<String>(array->objectAtIndex(0))->utf8(), "a");
             EXPECT_EQ(*refCast<Number>(array->objectAtIndex(1)), Number::fromInt64(2));
         }},
        {"dictionary", ValueType::dictionary(),
         obj(makeRef<Dictionary>(std::vector<Dictionary::Entry>{
             {std::get<Ref<Object>>(text("key")), std::get<Ref<Object>>(text("value"))}})),
         [](const Argument& a) {
             auto dictionary = refCast<Dictionary>(std::get<Ref<Object>>(a));
             ASSERT_TRUE(dictionary);
             auto value = dictionary->objectForKey(*std::get<Ref<Object>>(text("key")));
             ASSERT_TRUE(value);
             EXPECT_EQ(refCast<String>(value)->utf8(), "value");
         }},
        {"URL", ValueType::url(), obj(makeRef<URL>(*String::fromUtf8("https://example.com/enroll?id=1"))),
         [](const Argument& a) {
             auto url = refCast<URL>(std::get<Ref<Object>>(a));
             ASSERT_TRUE(url);
             EXPECT_EQ(url->relativeString().utf8(), "https://example.com/enroll?id=1");
         }},
        {"data", ValueType::data(), obj(makeRef<Data>(bytes)),
         [bytes](const Argument& a) {
             auto data = refCast<Data>(std::get<Ref<Object>>(a));
             ASSERT_TRUE(data);
             EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data->bytes().begin(), data->bytes().end()));
         }},
        {"image", ValueType::image(), obj(makeRef<Data>(bytes)),
         [](const Argument& a) { EXPECT_EQ(refCast<Data>(std::get<Ref<Object>>(a))->size(), 3U); }},
        {"size", ValueType::size(), Size{.width = 1440.5, .height = -0.25},
         [](const Argument& a) { EXPECT_EQ(std::get<Size>(a), (Size{.width = 1440.5, .height = -0.25})); }},
        {"record", ValueType::record("SampleRecord"), obj(makeRef<SampleRecord>("device-7")),
         [](const Argument& a) {
             auto record = refCast<SampleRecord>(std::get<Ref<Object>>(a));
             ASSERT_TRUE(record);
             EXPECT_EQ(record->name(), "device-7");
         }},
    };
}

TEST(MessageCodec, EveryKindRoundTrips) {
    for (const auto& c : everyKind()) {
        const std::vector<ValueType> types{c.type};
        const std::vector<Argument> values{c.value};
        auto payload = encodePayload("op:", types, values);
        ASSERT_TRUE(payload.hasValue()) << c.what << ": " << payload.error().describe();
        auto decoded = decodeAs(*payload, "op:", types);
        ASSERT_TRUE(decoded.hasValue()) << c.what << ": " << decoded.error().describe();
        EXPECT_EQ(decoded->selector, "op:");
        ASSERT_EQ(decoded->arguments.size(), 1U) << c.what;
        SCOPED_TRACE(c.what);
        c.check(decoded->arguments[0]);
    }
}

TEST(MessageCodec, KeepsArgumentOrderAndTheSelectorLetterForLetter) {
    const std::string selector = "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:";
    const std::vector<ValueType> types{ValueType::string(), ValueType::string(), ValueType::boolean()};
    const std::vector<Argument> values{text("ref-1"), text("echo 'hi'\n"), true};
    auto payload = encodePayload(selector, types, values);
    ASSERT_TRUE(payload.hasValue());
    auto decoded = decodeAs(*payload, selector, types);
    ASSERT_TRUE(decoded.hasValue()) << decoded.error().describe();
    EXPECT_EQ(decoded->selector, selector);
    EXPECT_EQ(ipc_test::textOf(decoded->arguments[0]), "ref-1");
    EXPECT_EQ(ipc_test::textOf(decoded->arguments[1]), "echo 'hi'\n");
    EXPECT_EQ(std::get<bool>(decoded->arguments[2]), true);
}

std::string runPython(const std::string& script, const std::string& argument) {
    FILE* pipe = ::popen(("python3 - " + argument + " <<'PYEOF'\n" + script + "PYEOF\n").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        output += buffer;
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << output;
    return output;
}

// Python's plistlib, a reader written independently of ours, sees the documented dictionary, and the keyed
// archive inside a record argument is an ordinary NSKeyedArchiver document.
TEST(MessageCodec, AnIndependentReaderSeesTheDocumentedLayout) {
    const std::vector<ValueType> types{ValueType::string(), ValueType::int32(), ValueType::size(),
                                       ValueType::record("SampleRecord")};
    const std::vector<Argument> values{text("r\xc3\xa9"), std::int32_t{-3}, Size{.width = 2, .height = 3},
                                       obj(makeRef<SampleRecord>("n"))};
    auto payload = encodePayload("a:b:c:d:", types, values);
    ASSERT_TRUE(payload.hasValue());
    ipc_test::TempDir tmp;
    const auto file = tmp.path() / "payload.bplist";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(payload->data()),
                  static_cast<std::streamsize>(payload->size()));
    }
    const std::string script =
        "import plistlib,sys\n"
        "p=plistlib.load(open(sys.argv[1],'rb'))\n"
        "a=p['arguments']\n"
        "r=plistlib.loads(a[3])\n"
        "top=r['$objects'][r['$top']['root'].data]\n"
        "cls=r['$objects'][top['$class'].data]\n"
        "print(sorted(p.keys()), p['selector'], a[0], a[1], a[2], r['$archiver'], cls['$classname'],"
        " r['$objects'][top['name'].data], sep='|')\n";
    const std::string output = runPython(script, file.string());
    EXPECT_EQ(output,
              "['arguments', 'selector']|a:b:c:d:|r\xc3\xa9|-3|[2.0, 3.0]|NSKeyedArchiver|SampleRecord|n\n");
}

// A payload written by another implementation (Python's plistlib, with a hand-built keyed archive) decodes.
TEST(MessageCodec, PayloadsWrittenByAnotherImplementationDecode) {
    ipc_test::TempDir tmp;
    const auto file = tmp.path() / "python.bplist";
    const std::string script =
        "import plistlib,sys\n"
        "U=plistlib.UID\n"
        "arr=plistlib.dumps({'$archiver':'NSKeyedArchiver','$version':100000,'$top':{'root':U(1)},"
        "'$objects':['$null',{'NS.objects':[U(2),U(3)],'$class':U(4)},'a',7,"
        "{'$classname':'NSMutableArray','$classes':['NSMutableArray','NSArray','NSObject']}]},"
        "fmt=plistlib.FMT_BINARY)\n"
        "p={'selector':'s:b:i:n:a:z:d:','arguments':['\\u00e9t\\u00e9',True,-42,0.5,arr,[3.0,4.5],b'\\x01']}"
        "\n"
        "open(sys.argv[1],'wb').write(plistlib.dumps(p,fmt=plistlib.FMT_BINARY))\n";
    runPython(script, file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    auto decoded = decodeAs(bytes, "s:b:i:n:a:z:d:",
                            {ValueType::string(), ValueType::boolean(), ValueType::int32(),
                             ValueType::number(), ValueType::array(), ValueType::size(), ValueType::data()});
    ASSERT_TRUE(decoded.hasValue()) << decoded.error().describe();
    const auto& a = decoded->arguments;
    EXPECT_EQ(ipc_test::textOf(a[0]), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(std::get<bool>(a[1]), true);
    EXPECT_EQ(std::get<std::int32_t>(a[2]), -42);
    EXPECT_EQ(*refCast<Number>(std::get<Ref<Object>>(a[3])), Number::fromDouble(0.5));
    auto array = refCast<Array>(std::get<Ref<Object>>(a[4]));
    ASSERT_TRUE(array);
    ASSERT_EQ(array->count(), 2U);
    EXPECT_EQ(refCast<String>(array->objectAtIndex(0))->utf8(), "a");
    EXPECT_EQ(std::get<Size>(a[5]), (Size{.width = 3.0, .height = 4.5}));
    EXPECT_EQ(refCast<Data>(std::get<Ref<Object>>(a[6]))->size(), 1U);
}

TEST(MessageCodec, EncodingRefusesValuesThatDoNotFitTheirKind) {
    struct Case {
        const char* what;
        ValueType type;
        Argument value;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"bool for string", ValueType::string(), true, "ipc.argument.kind"},
        {"no object", ValueType::string(), Ref<Object>(), "ipc.argument.kind"},
        {"int64 for int32", ValueType::int32(), std::int64_t{1}, "ipc.argument.kind"},
        {"string for data", ValueType::data(), text("x"), "ipc.argument.kind"},
        {"other record", ValueType::record("SampleRecord"), obj(makeRef<OtherRecord>()), "ipc.argument.kind"},
        {"relative URL", ValueType::url(),
         obj(makeRef<URL>(*String::fromUtf8("b"), makeRef<URL>(*String::fromUtf8("https://h/")))),
         "ipc.argument.url"},
    };
    for (const auto& c : cases) {
        auto payload = encodePayload("op:", std::vector<ValueType>{c.type}, std::vector<Argument>{c.value});
        ASSERT_FALSE(payload.hasValue()) << c.what;
        EXPECT_EQ(payload.error().code, c.code) << c.what << ": " << payload.error().describe();
    }
    auto count = encodePayload("op:", std::vector<ValueType>{ValueType::string()}, std::vector<Argument>{});
    ASSERT_FALSE(count.hasValue());
    EXPECT_EQ(count.error().code, "ipc.argument.count");
}

// Payloads a hostile or mistaken peer could send, each decoded against what the operation declares.
TEST(MessageCodec, DecodingRefusesWhatDoesNotFitTheDeclaration) {
    const auto encoded = [](const std::vector<ValueType>& types, const std::vector<Argument>& values,
                            const char* selector = "op:") {
        auto payload = encodePayload(selector, types, values);
        EXPECT_TRUE(payload.hasValue());
        return *payload;
    };
    const auto rawPlist = [](const std::function<void(plist::DocumentBuilder&)>& build) {
        plist::DocumentBuilder builder;
        build(builder);
        auto document = builder.finish();
        EXPECT_TRUE(document.hasValue());
        return plist::writeBinaryPlist(*document);
    };
    auto otherArchive = KeyedArchiver::archivedData(obj(makeRef<OtherRecord>()));
    ASSERT_TRUE(otherArchive.hasValue());
    auto dictionaryArchive = KeyedArchiver::archivedData(obj(makeRef<Dictionary>()));
    ASSERT_TRUE(dictionaryArchive.hasValue());
    auto recordInArray = KeyedArchiver::archivedData(
        obj(makeRef<Array>(std::vector<Ref<Object>>{makeRef<SampleRecord>("hidden")})));
    ASSERT_TRUE(recordInArray.hasValue());

    struct Case {
        const char* what;
        std::vector<std::byte> payload;
        std::vector<ValueType> declared;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"not a property list", std::vector<std::byte>(10, std::byte{'x'}), {}, "bplist"},
        {"root is an array", rawPlist([](auto& b) { b.setRoot(b.addArray({})); }), {}, "ipc.payload.shape"},
        {"no selector",
         rawPlist([](auto& b) {
             const std::array keys{b.addString("arguments")};
             const std::array values{b.addArray({})};
             b.setRoot(b.addDictionary(keys, values));
         }),
         {},
         "ipc.payload.shape"},
        {"arguments not an array",
         rawPlist([](auto& b) {
             const std::array keys{b.addString("selector"), b.addString("arguments")};
             const std::array values{b.addString("op:"), b.addString("x")};
             b.setRoot(b.addDictionary(keys, values));
         }),
         {ValueType::string()},
         "ipc.payload.shape"},
        {"unknown selector",
         encoded({ValueType::string()}, {text("x")}, "Op:"),
         {ValueType::string()},
         "ipc.payload.selector"},
        {"too few values", encoded({}, {}), {ValueType::string()}, "ipc.payload.count"},
        {"too many values",
         encoded({ValueType::string(), ValueType::string()}, {text("a"), text("b")}),
         {ValueType::string()},
         "ipc.payload.count"},
        {"boolean for string",
         encoded({ValueType::boolean()}, {true}),
         {ValueType::string()},
         "ipc.payload.kind"},
        {"string for boolean",
         encoded({ValueType::string()}, {text("true")}),
         {ValueType::boolean()},
         "ipc.payload.kind"},
        {"int64 beyond int32",
         encoded({ValueType::int64()}, {std::int64_t{1} << 40}),
         {ValueType::int32()},
         "ipc.payload.kind"},
        {"unsigned above int64 for int64",
         encoded({ValueType::number()}, {obj(makeRef<Number>(Number::fromUInt64(~0ULL)))}),
         {ValueType::int64()},
         "ipc.payload.kind"},
        {"data for size",
         encoded({ValueType::data()}, {obj(makeRef<Data>())}),
         {ValueType::size()},
         "ipc.payload.kind"},
        {"record of a refused class",
         encoded({ValueType::data()}, {obj(makeRef<Data>(*otherArchive))}),
         {ValueType::record("SampleRecord")},
         "ipc.payload.archive"},
        {"dictionary where an array is declared",
         encoded({ValueType::data()}, {obj(makeRef<Data>(*dictionaryArchive))}),
         {ValueType::array()},
         "ipc.payload.archive"},
        {"record hidden in an array",
         encoded({ValueType::data()}, {obj(makeRef<Data>(*recordInArray))}),
         {ValueType::array()},
         "ipc.payload.archive"},
        {"garbage archive",
         encoded({ValueType::data()}, {obj(makeRef<Data>(std::vector<std::byte>(8)))}),
         {ValueType::record("SampleRecord")},
         "ipc.payload.archive"},
        {"string for a record",
         encoded({ValueType::string()}, {text("SampleRecord")}),
         {ValueType::record("SampleRecord")},
         "ipc.payload.kind"},
    };
    for (const auto& c : cases) {
        auto decoded = decodeAs(c.payload, "op:", c.declared);
        ASSERT_FALSE(decoded.hasValue()) << c.what;
        EXPECT_EQ(decoded.error().code.rfind(c.code, 0), 0U) << c.what << ": " << decoded.error().describe();
    }
}

} // namespace
