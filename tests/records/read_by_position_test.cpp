// Records that read their keys by position (archivedKeys, KeyedFields) against the same record read key by
// key through the general reads: every archive, well-formed or hostile, must give the same fields or the same
// error, under every limit.
#include "platform/archive/archive_limits.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/records/untyped_record_support.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace agent::testing {
namespace {

using ::archive_test::ArchiveSketch;
using ::archive_test::Bytes;
using platform::ArchiveLimits;
using platform::ClassDescription;
using platform::ClassRegistry;

// The decoding AppCatalogApplication had before it read by position: every key looked up by name through the
// general value reads.
Ref<platform::Object> decodeApplicationByName(KeyedUnarchiver& coder) {
    auto record = makeRef<AppCatalogApplication>();
    record->setType(readText(coder, "type"));
    record->setName(readText(coder, "name"));
    record->setVersion(readText(coder, "version"));
    record->setAppID(readText(coder, "appID"));
    record->setVendor(readText(coder, "vendor"));
    record->setDesc(readText(coder, "desc"));
    record->setIconURL(readText(coder, "iconURL"));
    record->setScreenshotURLs(readTextList(coder, "screenshotURLs"));
    record->setPurchaseType(readText(coder, "purchaseType"));
    record->setPrice(readFloat32(coder, "price"));
    record->setCurrency(readText(coder, "currency"));
    record->setMandatory(readBoolean(coder, "mandatory"));
    record->setInstallState(readText(coder, "installState"));
    record->setInstallURL(readText(coder, "installURL"));
    record->setConfigurationUriTemplate(readText(coder, "configurationUriTemplate"));
    record->setApplicationType(readText(coder, "applicationType"));
    record->setMinimumOsVersion(readText(coder, "minimumOsVersion"));
    record->setIsPkgWithApp(readBoolean(coder, "isPkgWithApp"));
    return record;
}

// The platform classes, AppCatalog, and AppCatalogApplication as `application` describes it.
std::unique_ptr<ClassRegistry> registryWith(const std::function<void(ClassDescription&)>& application) {
    auto registry = std::make_unique<ClassRegistry>();
    EXPECT_TRUE(platform::registerPlatformClasses(*registry));
    EXPECT_TRUE(registry->registerClass<AppCatalog>());
    ClassDescription description;
    description.className = std::string(AppCatalogApplication::runtimeClassName);
    description.classChain = {description.className, "NSObject"};
    description.supportsSecureCoding = true;
    description.instanceSize = sizeof(AppCatalogApplication);
    description.decode = [](KeyedUnarchiver& coder) { return AppCatalogApplication::initWithCoder(coder); };
    description.archivedKeys = AppCatalogApplication::archivedKeys;
    application(description);
    EXPECT_TRUE(registry->registerClass(std::move(description)));
    return registry;
}

const ClassRegistry& byPosition() {
    static const auto registry = registryWith([](ClassDescription&) {});
    return *registry;
}
// The same constructor with no table: KeyedFields looks each key up by name.
const ClassRegistry& tableless() {
    static const auto registry = registryWith([](ClassDescription& d) { d.archivedKeys = {}; });
    return *registry;
}
const ClassRegistry& byName() {
    static const auto registry = registryWith([](ClassDescription& d) {
        d.archivedKeys = {};
        d.decode = decodeApplicationByName;
    });
    return *registry;
}

// What a decode gave, in a form two decodes can be compared by: the error's code and message, or every
// field of every application.
std::string outcome(const ClassRegistry& registry, const Bytes& bytes, const ArchiveLimits& limits) {
    const auto root = KeyedUnarchiver::unarchivedObject(registry, bytes, limits);
    if (!root) {
        return "error " + root.error().code + ": " + root.error().message;
    }
    std::vector<Ref<AppCatalogApplication>> applications;
    if (const auto application = platform::refCast<AppCatalogApplication>(*root)) {
        applications.push_back(application);
    } else if (const auto catalog = platform::refCast<AppCatalog>(*root); catalog && catalog->apps()) {
        applications = *catalog->apps();
    } else {
        return "no application";
    }
    std::string forms;
    for (const auto& application : applications) {
        for (const auto& [name, form] : fieldForms(*application)) {
            forms += name + "=" + form + ";";
        }
        forms += "\n";
    }
    return forms;
}

void expectSameOutcome(const Bytes& bytes, const ArchiveLimits& limits = {}) {
    const std::string expected = outcome(byName(), bytes, limits);
    EXPECT_EQ(outcome(byPosition(), bytes, limits), expected);
    EXPECT_EQ(outcome(tableless(), bytes, limits), expected);
}

Bytes archived(const Ref<platform::Object>& root) {
    return platform::KeyedArchiver::archivedData(root).value();
}

// A catalog whose entries share texts and numbers, as the archiver merges equal values: later entries meet
// values that earlier ones read.
Ref<AppCatalog> catalogWithSharedValues() {
    auto first = fullAppCatalogApplication();
    auto second = fullAppCatalogApplication();
    second->setName(str("Second"));
    second->setMandatory(std::nullopt);
    auto third = makeRef<AppCatalogApplication>();
    third->setType(first->type());
    third->setScreenshotURLs(texts({}));
    auto catalog = makeRef<AppCatalog>();
    catalog->setApps(std::vector<Ref<AppCatalogApplication>>{first, second, third, first});
    return catalog;
}

// An AppCatalogApplication whose dictionary holds `entries` (plus $class), as the root.
struct HostileCase {
    const char* name;
    std::function<void(ArchiveSketch&, std::uint32_t classUid)> build;
};

Bytes hostile(const HostileCase& c) {
    ArchiveSketch sketch;
    const auto classUid = sketch.addClass("AppCatalogApplication", {"AppCatalogApplication", "NSObject"});
    c.build(sketch, classUid);
    return sketch.bytes();
}

TEST(ReadByPositionTest, ArchivesOfTheArchiverDecodeAlike) {
    expectSameOutcome(archived(fullAppCatalogApplication()));
    expectSameOutcome(archived(makeRef<AppCatalogApplication>()));
    expectSameOutcome(archived(catalogWithSharedValues()));
}

TEST(ReadByPositionTest, HostileDictionariesDecodeAlike) {
    const HostileCase cases[] = {
        {"a key twice",
         [](ArchiveSketch& s, std::uint32_t c) {
             s.setRootUid(
                 s.addObject(c, {{"type", s.uid(s.addString("a"))}, {"type", s.uid(s.addString("b"))}}));
         }},
        {"an unknown key twice",
         [](ArchiveSketch& s, std::uint32_t c) {
             s.setRootUid(s.addObject(c, {{"extra", s.uid(0)}, {"name", s.uid(0)}, {"extra", s.uid(0)}}));
         }},
        {"a key that is not a string",
         [](ArchiveSketch& s, std::uint32_t c) {
             const std::vector<platform::plist::ObjectIndex> keys = {s.string("type"), s.integer(1),
                                                                     s.string("$class")};
             const std::vector<platform::plist::ObjectIndex> values = {s.uid(s.addString("a")), s.uid(0),
                                                                       s.uid(c)};
             const auto dictionary = s.builder().addDictionary(keys, values);
             s.setRootUid(s.add(dictionary));
         }},
        {"unknown keys among known ones",
         [](ArchiveSketch& s, std::uint32_t c) {
             s.setRootUid(s.addObject(c, {{"zzz", s.uid(s.addString("z"))},
                                          {"vendor", s.uid(s.addString("v"))},
                                          {"$type", s.uid(s.addString("escaped"))},
                                          {"version", s.uid(s.addString("1"))}}));
         }},
        {"keys in another order, plain values, null entries",
         [](ArchiveSketch& s, std::uint32_t c) {
             s.setRootUid(s.addObject(c, {{"isPkgWithApp", s.boolean(true)},
                                          {"price", s.real(2.5)},
                                          {"name", s.string("plain text")},
                                          {"type", s.uid(0)},
                                          {"mandatory", s.integer(1)}}));
         }},
        {"a UTF-16 text and texts shared by several keys and UIDs",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto shared = s.addString("shared");
             const auto sameString = s.add(s.string("shared"));
             s.setRootUid(s.addObject(c, {{"type", s.uid(s.addString("caf\xC3\xA9"))},
                                          {"name", s.uid(shared)},
                                          {"version", s.uid(shared)},
                                          {"appID", s.uid(sameString)},
                                          {"price", s.uid(s.add(s.real(1.5)))},
                                          {"mandatory", s.uid(s.add(s.boolean(false)))}}));
         }},
        {"values of the wrong kind",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto number = s.add(s.integer(7));
             const auto text = s.addString("7");
             s.setRootUid(s.addObject(c, {{"type", s.uid(number)},
                                          {"price", s.uid(text)},
                                          {"mandatory", s.uid(text)},
                                          {"screenshotURLs", s.uid(text)},
                                          {"name", s.uid(number)}}));
         }},
        {"a text read as an object first",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto text = s.addString("both");
             const auto arrayClass = s.addClass("NSArray", {"NSArray", "NSObject"});
             s.setRootUid(s.addObject(
                 c, {{"screenshotURLs", s.uid(s.addObject(arrayClass, {{"NS.objects", s.uids({text})}}))},
                     {"purchaseType", s.uid(text)}}));
         }},
        {"a text object of a string class",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto mutableClass =
                 s.addClass("NSMutableString", {"NSMutableString", "NSString", "NSObject"});
             s.setRootUid(s.addObject(
                 c, {{"desc", s.uid(s.addObject(mutableClass, {{"NS.string", s.string("m")}}))}}));
         }},
        {"a UID past the end of $objects",
         [](ArchiveSketch& s, std::uint32_t c) {
             s.setRootUid(s.addObject(c, {{"name", s.uid(999)}}));
         }},
        {"a UID naming a class dictionary",
         [](ArchiveSketch& s, std::uint32_t c) {
             s.setRootUid(s.addObject(c, {{"name", s.uid(c)}}));
         }},
        {"a list of texts holding a number",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto arrayClass = s.addClass("NSArray", {"NSArray", "NSObject"});
             const auto list =
                 s.addObject(arrayClass, {{"NS.objects", s.uids({s.addString("t"), s.add(s.integer(1))})}});
             s.setRootUid(
                 s.addObject(c, {{"screenshotURLs", s.uid(list)}, {"name", s.uid(s.addString("n"))}}));
         }},
        {"a list of texts holding a null entry",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto arrayClass = s.addClass("NSArray", {"NSArray", "NSObject"});
             const auto list = s.addObject(arrayClass, {{"NS.objects", s.uids({s.addString("t"), 0})}});
             s.setRootUid(
                 s.addObject(c, {{"screenshotURLs", s.uid(list)}, {"name", s.uid(s.addString("n"))}}));
         }},
        {"a mutable array of one text twice",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto mutableClass =
                 s.addClass("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"});
             const auto text = s.addString("t");
             const auto list = s.addObject(mutableClass, {{"NS.objects", s.uids({text, text})}});
             s.setRootUid(s.addObject(c, {{"screenshotURLs", s.uid(list)}, {"iconURL", s.uid(text)}}));
         }},
        {"a catalog whose second entry names the first one's list",
         [](ArchiveSketch& s, std::uint32_t c) {
             const auto arrayClass = s.addClass("NSArray", {"NSArray", "NSObject"});
             const auto catalogClass = s.addClass("AppCatalog", {"AppCatalog", "NSObject"});
             const auto list = s.addObject(arrayClass, {{"NS.objects", s.uids({s.addString("u")})}});
             const auto first = s.addObject(c, {{"screenshotURLs", s.uid(list)}});
             const auto second = s.addObject(c, {{"screenshotURLs", s.uid(list)}, {"name", s.uid(list)}});
             const auto apps = s.addObject(arrayClass, {{"NS.objects", s.uids({first, second, first})}});
             s.setRootUid(s.addObject(catalogClass, {{"apps", s.uid(apps)}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOutcome(hostile(c));
    }
}

TEST(ReadByPositionTest, ANonAsciiTextFailsAlike) {
    // The sketch writes only valid texts: the byte is changed in the written file.
    ArchiveSketch sketch;
    const auto classUid = sketch.addClass("AppCatalogApplication", {"AppCatalogApplication", "NSObject"});
    sketch.setRootUid(sketch.addObject(classUid, {{"type", sketch.uid(sketch.addString("fine"))},
                                                  {"name", sketch.uid(sketch.addString("QQbadQQ"))}}));
    Bytes bytes = sketch.bytes();
    const std::string marker = "QQbadQQ";
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end(),
                                [](std::byte b, char ch) { return b == static_cast<std::byte>(ch); });
    ASSERT_NE(at, bytes.end());
    at[2] = std::byte{0xE9};
    const std::string expected = outcome(byName(), bytes, {});
    EXPECT_NE(expected.find("bplist.string.non-ascii"), std::string::npos) << expected;
    expectSameOutcome(bytes);
}

TEST(ReadByPositionTest, EveryBudgetAndObjectLimitEndsAlike) {
    // Each limit from nothing to more than enough: the two decodes must charge and count the same things in
    // the same order, or some limit would fail one and not the other, or fail them at different reads.
    const Bytes bytes = archived(catalogWithSharedValues());
    const auto enough = KeyedUnarchiver::unarchivedObject(byName(), bytes);
    ASSERT_TRUE(enough.hasValue()) << enough.error().describe();
    for (std::uint64_t budget = 0; budget <= 4096; budget += 7) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        ArchiveLimits limits;
        limits.maxDecodedBytes = budget;
        expectSameOutcome(bytes, limits);
    }
    for (std::uint64_t objects = 0; objects <= 120; ++objects) {
        SCOPED_TRACE("objects " + std::to_string(objects));
        ArchiveLimits limits;
        limits.maxDecodedObjects = objects;
        expectSameOutcome(bytes, limits);
    }
}

TEST(ReadByPositionTest, TheRegistryRefusesTablesItCannotKeep) {
    ClassRegistry registry;
    const std::vector<std::string_view> twice = {"a", "b", "a"};
    std::vector<std::string> many(ClassDescription::maxArchivedKeys + 1);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = "key" + std::to_string(i);
    }
    const std::vector<std::string_view> tooMany(many.begin(), many.end());
    for (const auto& keys : {twice, tooMany}) {
        ClassDescription description;
        description.className = "Tabled";
        description.classChain = {"Tabled", "NSObject"};
        description.decode = [](KeyedUnarchiver&) { return Ref<platform::Object>(); };
        description.archivedKeys = keys;
        const auto registered = registry.registerClass(std::move(description));
        ASSERT_FALSE(registered.hasValue());
        EXPECT_EQ(registered.error().code, "registry.invalid-class");
    }
    EXPECT_FALSE(registry.contains("Tabled"));
}

} // namespace
} // namespace agent::testing
