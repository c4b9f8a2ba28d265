// Every Apple-made archive in the shared fixtures decodes to what its MANIFEST.md describes, and survives
// being written again by our archiver.
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/archive/secure_coding.h"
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
#include "tests/support/shared_fixtures.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace platform {
namespace {

using archive_test::Bytes;

// Stands for a class the fixtures name but the platform does not have: reads a fixed list of keys untyped.
class Generic : public Object, public SecureCoding {
public:
    explicit Generic(std::string name) : m_name(std::move(name)) {}
    std::string_view className() const override { return m_name; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        for (const auto& [key, value] : values) {
            coder.encodeObject(value, key);
        }
        for (const auto& key : nullEntries) {
            coder.encodeObject(nullptr, key);
        }
    }
    // Compared by contents, so that a graph written again can be compared with the one read.
    bool isEqual(const Object& other) const override {
        const auto* generic = dynamic_cast<const Generic*>(&other);
        if (generic == nullptr || generic->m_name != m_name || generic->values.size() != values.size() ||
            generic->nullEntries != nullEntries) {
            return false;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].first != generic->values[i].first ||
                !values[i].second->isEqual(*generic->values[i].second)) {
                return false;
            }
        }
        return true;
    }
    std::size_t hash() const override { return values.size(); }

    Ref<Object> operator[](const std::string& key) const {
        for (const auto& [name, value] : values) {
            if (name == key) {
                return value;
            }
        }
        return {};
    }
    std::vector<std::pair<std::string, Ref<Object>>> values; // absent keys and null entries are left out
    std::set<std::string> nullEntries;

private:
    std::string m_name;
};

void registerGeneric(ClassRegistry& registry, const std::string& name, std::vector<std::string> keys) {
    ClassDescription description;
    description.className = name;
    description.classChain = {name, "NSObject"};
    description.supportsSecureCoding = true;
    description.decode = [name, keys](KeyedUnarchiver& coder) -> Ref<Object> {
        auto object = makeRef<Generic>(name);
        for (const auto& key : keys) {
            if (auto value = coder.decodeObject(key)) {
                object->values.emplace_back(key, std::move(value));
            } else if (coder.containsNullEntry(key)) {
                object->nullEntries.insert(key);
            }
        }
        return object;
    };
    EXPECT_TRUE(registry.registerClass(std::move(description)));
}

Ref<Object> str(std::string_view text) {
    return makeRef<String>(String::fromUtf8(text).value());
}
Ref<Object> num(std::int64_t value) {
    return makeRef<Number>(Number::fromInt64(value));
}
Ref<Object> real(double value) {
    return makeRef<Number>(Number::fromDouble(value));
}
Ref<Object> boolean(bool value) {
    return makeRef<Number>(Number::fromBool(value));
}
Ref<Object> arr(std::vector<Ref<Object>> elements) {
    return makeRef<Array>(std::move(elements));
}
Ref<Object> set(std::vector<Ref<Object>> elements) {
    return makeRef<Set>(std::move(elements));
}
Ref<Object> dict(std::vector<Dictionary::Entry> entries) {
    return makeRef<Dictionary>(std::move(entries));
}
Ref<Object> data(std::string_view bytes) {
    std::vector<std::byte> out;
    for (const char c : bytes) {
        out.push_back(static_cast<std::byte>(c));
    }
    return makeRef<Data>(std::move(out));
}
Ref<Object> uuid(std::string_view text) {
    UUID::Bytes bytes{};
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < text.size() && n < bytes.size(); ++i) {
        if (text[i] == '-') {
            continue;
        }
        bytes[n++] = static_cast<std::byte>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        ++i;
    }
    return makeRef<UUID>(bytes);
}

void expectEqual(const Ref<Object>& actual, const Ref<Object>& expected) {
    ASSERT_TRUE(actual);
    EXPECT_TRUE(actual->isEqual(*expected)) << "class " << actual->className();
}

Ref<Object> get(const Ref<Object>& dictionary, const Ref<Object>& key) {
    const auto map = refCast<Dictionary>(dictionary);
    return map ? map->objectForKey(*key) : Ref<Object>();
}

// The fixture files the tests below decode (each load checks its name is here).
const std::set<std::string> coveredFixtures = {
    "bpylist2-circular_archive.plist",
    "bpylist2-complex_archive.plist",
    "bpylist2-data_archive.plist",
    "bpylist2-date_archive.plist",
    "bpylist2-empty_archive.plist",
    "bpylist2-null_archive.plist",
    "bpylist2-recursive_archive.plist",
    "bpylist2-simple_archive.plist",
    "dpaulus-arrays.bin",
    "dpaulus-dict.bin",
    "dpaulus-nestedarrays.bin",
    "dpaulus-onevalue.bin",
    "dpaulus-primitives.bin",
    "goios-XCActivityRecord.bin",
    "goios-XCTCapabilities.bin",
    "goios-ax_focus_on_element.bin",
    "goios-ax_statechange.bin",
    "goios-dtcpuclusterinfo.bin",
    "goios-dttapstatusmessage.bin",
    "goios-int64-value-in-nskeyedarchive.bin",
    "goios-nsuuid.bin",
    "goios-nsvalue.bin",
    "goios-uint64-key-dictionary.bin",
    "goios-xctestconfiguration.bin",
    "goios-xctestidentifier.bin",
    "libnska-nsarray_gpucounters.bplist",
    "libnska-nsarray_gpuinfo.bplist",
    "libnska-nsarray_networking.bplist",
    "libnska-nsdictionary_setconfig.bplist",
    "libnska-nsset_energy.bplist",
    "nodebplist-uid.bplist",
    "scf-NSKeyedUnarchiver-ComplexTest.plist",
};

class AppleFixturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(test_support::appleFixtureFolder())) {
            GTEST_SKIP() << "no Apple fixtures at " << test_support::appleFixtureFolder();
        }
        EXPECT_TRUE(registerPlatformClasses(m_registry));
        registerGeneric(
            m_registry, "crap.Foo",
            {"title", "count", "active", "categories", "metadata", "stamp", "empty", "recursive"});
        registerGeneric(m_registry, "XCActivityRecord",
                        {"title", "start", "finish", "uuid", "activityType", "attachments"});
        registerGeneric(m_registry, "XCTCapabilities", {"capabilities-dictionary"});
        registerGeneric(m_registry, "DTCPUClusterInfo", {"_clusterID", "_clusterFlags"});
        registerGeneric(m_registry, "DTTapStatusMessage", {"DTTapMessagePlist"});
        registerGeneric(m_registry, "NSValue", {"NS.rectval", "NS.special"});
        registerGeneric(m_registry, "XCTTestIdentifier", {"c", "o"});
        // XCTestConfiguration is read without XCTCapabilities in the registry (m_narrowRegistry), to show
        // that an unknown class yields nothing for its key while the rest of the archive decodes.
        EXPECT_TRUE(registerPlatformClasses(m_narrowRegistry));
        registerGeneric(m_narrowRegistry, "XCTestConfiguration",
                        {"productModuleName", "testBundleURL", "sessionIdentifier", "formatVersion",
                         "testsToRun", "reportResultsToIDE", "IDECapabilities", "targetApplicationArguments",
                         "aggregateStatisticsBeforeCrash", "defaultTestExecutionTimeAllowance"});
    }

    Bytes load(const std::string& name) {
        EXPECT_TRUE(coveredFixtures.contains(name)) << name << " is missing from coveredFixtures";
        auto bytes = archive_test::readFile(test_support::appleFixtureFolder() / name);
        EXPECT_TRUE(bytes.has_value()) << name;
        return bytes.value_or(Bytes());
    }

    // The root, decoded with the untyped entry point; checks that our archiver writes it back to an archive
    // that decodes to an equal object.
    Ref<Object> root(const std::string& name, const ClassRegistry* registry = nullptr) {
        const ClassRegistry& used = registry != nullptr ? *registry : m_registry;
        auto decoded = KeyedUnarchiver::unarchivedObject(used, load(name));
        EXPECT_TRUE(decoded.hasValue()) << name << ": " << decoded.error().describe();
        if (!decoded) {
            return {};
        }
        auto rewritten = KeyedArchiver::archivedData(*decoded);
        EXPECT_TRUE(rewritten.hasValue()) << name << ": " << rewritten.error().describe();
        if (rewritten) {
            auto again = KeyedUnarchiver::unarchivedObject(used, *rewritten);
            EXPECT_TRUE(again.hasValue()) << name;
            if (again) {
                EXPECT_TRUE((*again)->isEqual(**decoded)) << name << " changed when written again";
            }
        }
        return *decoded;
    }

    std::unique_ptr<KeyedUnarchiver> open(const std::string& name) {
        auto unarchiver = KeyedUnarchiver::create(m_registry, load(name));
        EXPECT_TRUE(unarchiver.hasValue()) << name;
        return unarchiver ? std::move(*unarchiver) : nullptr;
    }

    ClassRegistry m_registry;
    ClassRegistry m_narrowRegistry;
};

TEST_F(AppleFixturesTest, SwiftTestClassArchives) {
    const auto simple = refCast<Generic>(root("bpylist2-simple_archive.plist"));
    ASSERT_TRUE(simple);
    expectEqual((*simple)["title"], str("yo"));
    expectEqual((*simple)["count"], num(42)); // a plain value, read untyped
    EXPECT_EQ(*refCast<Number>((*simple)["active"]), Number::fromBool(true));

    const auto null = refCast<Generic>(root("bpylist2-null_archive.plist"));
    ASSERT_TRUE(null);
    EXPECT_FALSE((*null)["empty"]);
    EXPECT_TRUE(null->nullEntries.contains("empty"));

    const auto complex = refCast<Generic>(root("bpylist2-complex_archive.plist"));
    ASSERT_TRUE(complex);
    expectEqual((*complex)["metadata"], dict({{str("fruit"), str("kiwi")}, {str("veg"), str("asparagus")}}));
    expectEqual((*complex)["categories"], arr({str("banana"), str("apple")}));

    const auto date = refCast<Generic>(root("bpylist2-date_archive.plist"));
    ASSERT_TRUE(date);
    expectEqual((*date)["stamp"], makeRef<Date>(509523358.684097));

    const auto dataArchive = refCast<Generic>(root("bpylist2-data_archive.plist"));
    ASSERT_TRUE(dataArchive);
    expectEqual((*dataArchive)["stamp"], data(""));

    const auto empty = refCast<Generic>(root("bpylist2-empty_archive.plist"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->values.empty());

    const auto recursive = refCast<Generic>(root("bpylist2-recursive_archive.plist"));
    ASSERT_TRUE(recursive);
    const auto inner = refCast<Generic>((*recursive)["recursive"]);
    ASSERT_TRUE(inner);
    expectEqual((*inner)["title"], str("yo"));
    EXPECT_TRUE(inner->nullEntries.contains("recursive"));

    // The hand-edited archive whose root refers to itself: a clean failure.
    const auto circular =
        KeyedUnarchiver::unarchivedObject(m_registry, load("bpylist2-circular_archive.plist"));
    ASSERT_FALSE(circular.hasValue());
    EXPECT_EQ(circular.error().code, "archive.cycle");
}

TEST_F(AppleFixturesTest, UnkeyedPrimitivesAndCollections) {
    const auto primitives = open("dpaulus-primitives.bin");
    ASSERT_TRUE(primitives);
    std::vector<Ref<Object>> values;
    for (int i = 0; i < 12; ++i) {
        values.push_back(primitives->decodeUnkeyedObject());
        ASSERT_TRUE(values.back()) << "$" << i;
    }
    expectEqual(values[0], num(1));
    EXPECT_EQ(values[0].get(), values[1].get()); // UInt64 1 and UInt32 1 share one UID
    EXPECT_EQ(*refCast<Number>(values[2]), Number::fromDouble(1.0));
    EXPECT_EQ(*refCast<Number>(values[3]), Number::fromDouble(1.5));
    expectEqual(values[4], data("asdfasdfadsfadsf"));
    EXPECT_EQ(*refCast<Number>(values[5]), Number::fromBool(true));
    for (int i = 6; i <= 8; ++i) {
        expectEqual(values[i], str("Hello, World!"));
    }
    EXPECT_NE(values[6].get(), values[7].get()); // three separate UIDs
    EXPECT_EQ(values[9].get(), values[10].get());
    EXPECT_EQ(*refCast<Number>(values[9]), Number::fromBool(false));
    expectEqual(values[11], num(42));
    EXPECT_FALSE(primitives->error());

    const auto arrays = open("dpaulus-arrays.bin");
    ASSERT_TRUE(arrays);
    const auto hello = str("Hello, World!");
    // Unkeyed values sit under the archiver's own "$0", "$1", ... keys, read in order.
    expectEqual(arrays->decodeUnkeyedObject(),
                arr({num(1), num(1), real(1.0), real(1.5), data("asdfasdfadsfadsf"), boolean(true), hello,
                     hello, hello, boolean(false), boolean(false), num(42)}));
    expectEqual(arrays->decodeUnkeyedObject(), arr({boolean(true), hello, num(42)}));
    expectEqual(arrays->decodeUnkeyedObject(), set({boolean(true)}));
    expectEqual(arrays->decodeUnkeyedObject(), set({num(42), boolean(true), hello}));
    // A user key is escaped, so "$0" as a key is not the unkeyed value.
    EXPECT_FALSE(arrays->decodeObject("$0"));

    const auto onevalue = open("dpaulus-onevalue.bin");
    ASSERT_TRUE(onevalue);
    const auto only = refCast<Number>(onevalue->decodeUnkeyedObject());
    ASSERT_TRUE(only);
    EXPECT_EQ(*only, Number::fromBool(true));

    const auto dictionary = open("dpaulus-dict.bin");
    ASSERT_TRUE(dictionary);
    expectEqual(dictionary->decodeUnkeyedObject(),
                dict({{str("int"), num(1)},
                      {str("string"), str("string")},
                      {str("array"), arr({boolean(true), hello, num(42)})}}));

    const auto nested = open("dpaulus-nestedarrays.bin");
    ASSERT_TRUE(nested);
    expectEqual(nested->decodeUnkeyedObject(),
                arr({set({boolean(true)}), set({num(42), boolean(true), hello})}));
}

TEST_F(AppleFixturesTest, DeviceTrafficArchives) {
    const auto activity = refCast<Generic>(root("goios-XCActivityRecord.bin"));
    ASSERT_TRUE(activity);
    expectEqual((*activity)["title"], str("Suite Set Up"));
    expectEqual((*activity)["start"], makeRef<Date>(625945468.42794));
    EXPECT_TRUE(activity->nullEntries.contains("finish"));
    EXPECT_TRUE(refCast<UUID>((*activity)["uuid"]));
    expectEqual((*activity)["attachments"], arr({}));

    const auto capabilities = refCast<Generic>(root("goios-XCTCapabilities.bin"));
    ASSERT_TRUE(capabilities);
    const auto table = refCast<Dictionary>((*capabilities)["capabilities-dictionary"]);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->count(), 7U);
    expectEqual(table->objectForKey(String::fromUtf8("initiate daemon control session capability").value()),
                num(4));

    EXPECT_EQ(root("goios-ax_focus_on_element.bin").get(), Null::null().get());

    const auto state = root("goios-ax_statechange.bin");
    expectEqual(get(state, str("timestamp")), makeRef<Date>(620737053.76402));
    expectEqual(get(state, str("mach_absolute_time")), num(2374870072663));
    expectEqual(get(state, str("name")), str("SBApplicationNotificationStateChanged"));
    EXPECT_EQ(refCast<Dictionary>(state)->count(), 11U);

    const auto clusters = refCast<Dictionary>(root("goios-dtcpuclusterinfo.bin"));
    ASSERT_TRUE(clusters);
    const auto first = refCast<Generic>(clusters->objectForKey(Number::fromInt64(0)));
    const auto second = refCast<Generic>(clusters->objectForKey(Number::fromInt64(1)));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    expectEqual((*first)["_clusterID"], num(0));
    expectEqual((*second)["_clusterFlags"], num(0));

    const auto tap = refCast<Generic>(root("goios-dttapstatusmessage.bin"));
    ASSERT_TRUE(tap);
    const auto message = (*tap)["DTTapMessagePlist"];
    expectEqual(get(message, str("status")), num(2415919109));
    expectEqual(get(message, str("notice")), str("Time Mapping"));
    expectEqual(get(get(message, str("info")), str("DTActivityTraceTapDeviceTimeIntervalSince1970Key")),
                real(1650826866.105329));

    const auto int64s = root("goios-int64-value-in-nskeyedarchive.bin");
    expectEqual(get(int64s, str("pidToInjectCombineDYLIB")), num(-1));
    expectEqual(get(int64s, str("targetPID")), num(21761));
    expectEqual(get(int64s, str("trackExpiredPIDs")), boolean(true));

    expectEqual(root("goios-nsuuid.bin"), uuid("54CD5574-E957-4499-8A09-DAB688C0B586"));

    const auto nsvalue = root("goios-nsvalue.bin");
    ASSERT_TRUE(refCast<Dictionary>(nsvalue));
    expectEqual(get(nsvalue, str("ObjectType")), str("passthrough"));

    const auto processes = root("goios-uint64-key-dictionary.bin");
    const auto process = get(processes, num(40400));
    expectEqual(get(process, str("pid")), num(40400));
    const auto files = refCast<Array>(get(process, str("disk.openfiles[]")));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->count(), 3U);
    expectEqual(get(files->objectAtIndex(0), str("path")), str("/dev/null"));

    const auto identifier = refCast<Generic>(root("goios-xctestidentifier.bin"));
    ASSERT_TRUE(identifier);
    const auto names = refCast<Array>((*identifier)["c"]);
    ASSERT_TRUE(names);
    expectEqual(names, arr({str("none"), str("none")}));
    EXPECT_EQ(names->objectAtIndex(0).get(), names->objectAtIndex(1).get()); // one string UID, twice
    expectEqual((*identifier)["o"], num(2));
}

TEST_F(AppleFixturesTest, UnknownClassYieldsNothingWhileTheRestDecodes) {
    const auto configuration = refCast<Generic>(root("goios-xctestconfiguration.bin", &m_narrowRegistry));
    ASSERT_TRUE(configuration);
    EXPECT_FALSE((*configuration)["IDECapabilities"]); // XCTCapabilities is not in this registry
    EXPECT_FALSE(configuration->nullEntries.contains("IDECapabilities"));
    expectEqual((*configuration)["productModuleName"], str("WebDriverAgentRunner"));
    const auto url = refCast<URL>((*configuration)["testBundleURL"]);
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->baseURL());
    EXPECT_EQ(url->relativeString().utf8().rfind("file:///private/var/containers/Bundle/Application/", 0),
              0U);
    EXPECT_TRUE(refCast<UUID>((*configuration)["sessionIdentifier"]));
    expectEqual((*configuration)["formatVersion"], num(2));
    expectEqual((*configuration)["reportResultsToIDE"], boolean(true));
    expectEqual((*configuration)["defaultTestExecutionTimeAllowance"], num(600));
    EXPECT_TRUE(configuration->nullEntries.contains("testsToRun"));
    expectEqual((*configuration)["aggregateStatisticsBeforeCrash"],
                dict({{str("XCSuiteRecordsKey"), dict({})}}));
}

TEST_F(AppleFixturesTest, InstrumentsAndOtherReaderArchives) {
    const auto networking = root("libnska-nsarray_networking.bplist");
    const auto inner = refCast<Array>(refCast<Array>(networking)->objectAtIndex(1));
    ASSERT_TRUE(inner);
    EXPECT_EQ(refCast<Data>(inner->objectAtIndex(0))->size(), 28U);
    expectEqual(inner->objectAtIndex(3), num(-2));

    const auto setconfig = root("libnska-nsdictionary_setconfig.bplist");
    expectEqual(get(setconfig, str("ur")), num(500));
    const auto config = refCast<Array>(get(setconfig, str("tc")))->objectAtIndex(0);
    expectEqual(get(config, str("uuid")), str("2C46B61A-CDA9-4D59-B901-22E28B08C260")); // an NSMutableString
    expectEqual(get(config, str("kdf2")), set({num(630784000), num(833617920), num(830472456)}));

    const auto energy = refCast<Set>(root("libnska-nsset_energy.bplist"));
    ASSERT_TRUE(energy);
    EXPECT_EQ(energy->count(), 7U);
    EXPECT_TRUE(energy->containsObject(String::fromUtf8("energy.GPU").value()));

    const auto gpuinfo = refCast<Array>(root("libnska-nsarray_gpuinfo.bplist"));
    ASSERT_TRUE(gpuinfo);
    const auto gpu = gpuinfo->objectAtIndex(0);
    expectEqual(get(gpu, str("device-name")), str("A13"));
    expectEqual(get(gpu, str("accelerator-id")), num(4294967998));
    expectEqual(get(gpu, str("supported-counter-profiles")), arr({num(0), num(3), num(4), num(1)}));

    // 16-byte integers (0..3, also as dictionary keys) and UTF-16 strings.
    const auto counters = refCast<Array>(root("libnska-nsarray_gpucounters.bplist"));
    ASSERT_TRUE(counters);
    ASSERT_EQ(counters->count(), 6U);
    expectEqual(counters->objectAtIndex(0), num(0));
    expectEqual(counters->objectAtIndex(3), num(3));
    expectEqual(counters->objectAtIndex(1), num(36079294411123));
    const auto byKey = refCast<Dictionary>(counters->objectAtIndex(4));
    ASSERT_TRUE(byKey);
    EXPECT_TRUE(byKey->objectForKey(Number::fromInt64(0)));
    bool sawCurlyApostrophe = false;
    std::function<void(const Ref<Object>&)> walk = [&](const Ref<Object>& object) {
        if (const auto text = refCast<String>(object)) {
            sawCurlyApostrophe |= text->utf8().find("GPU\xE2\x80\x99s") != std::string_view::npos;
        } else if (const auto array = refCast<Array>(object)) {
            for (const auto& element : *array) {
                walk(element);
            }
        } else if (const auto map = refCast<Dictionary>(object)) {
            for (const auto& [key, value] : *map) {
                walk(value);
            }
        }
    };
    walk(counters);
    EXPECT_TRUE(sawCurlyApostrophe);

    expectEqual(root("nodebplist-uid.bplist"),
                dict({{str("key1"), str("obj1")}, {str("key2"), str("obj2")}, {str("key3"), str("obj3")}}));

    const auto complex = root("scf-NSKeyedUnarchiver-ComplexTest.plist");
    const auto array = refCast<Array>(get(complex, str("array")));
    ASSERT_TRUE(array);
    expectEqual(array, arr({Null::null(), str("hello"), num(34545), dict({{str("key"), str("val")}})}));
    EXPECT_EQ(array->objectAtIndex(1).get(), get(complex, str("string")).get()); // "hello" shared by UID
    expectEqual(get(complex, str("url")),
                makeRef<URL>(String::fromUtf8("index.xml").value(),
                             makeRef<URL>(String::fromUtf8("https://www.swift.org").value())));
    expectEqual(get(complex, str("uuid")), uuid("71DC068E-3420-45FF-919E-3A267D55EC22"));
}

// A fixture added to the shared folder must get its expectations here too.
TEST_F(AppleFixturesTest, EveryFixtureIsCovered) {
    for (const auto& entry : std::filesystem::directory_iterator(test_support::appleFixtureFolder())) {
        const std::string name = entry.path().filename().string();
        if (name == "MANIFEST.md") {
            continue;
        }
        EXPECT_TRUE(coveredFixtures.contains(name)) << name << " is not checked by any test";
    }
}

} // namespace
} // namespace platform
