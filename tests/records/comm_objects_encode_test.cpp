// Tests of the record value writes: each gives, byte for byte, the archive of a new value object written with
// encodeObject, and a catalog of many applications is laid out exactly as the general writer lays it out.
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "records/app_catalog.h"
#include "records/app_catalog_application.h"
#include "records/comm_objects.h"
#include "tests/platform/archive/archive_test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace agent::testing {
namespace {

using namespace platform::literals;
using archive_test::Bytes;
using platform::makeRef;
using platform::Object;

class Writer : public Object, public platform::SecureCoding {
public:
    explicit Writer(std::function<void(KeyedArchiver&)> function) : m_function(std::move(function)) {}
    std::string_view className() const override { return "Writer"; }
    void encodeWithCoder(KeyedArchiver& coder) const override { m_function(coder); }

private:
    std::function<void(KeyedArchiver&)> m_function;
};

Bytes archiveOf(std::function<void(KeyedArchiver&)> write) {
    auto bytes = KeyedArchiver::archivedData(makeRef<Writer>(std::move(write)));
    EXPECT_TRUE(bytes.hasValue()) << bytes.error().describe();
    return bytes ? *bytes : Bytes();
}

TEST(CommObjectsEncodeTest, ValueWritesAreArchivesOfNewObjects) {
    const String text = "caf\xC3\xA9 text"_str;
    const std::vector<String> texts = {"one"_str, "two"_str, "one"_str};
    struct Case {
        const char* name;
        std::function<void(KeyedArchiver&)> helper;    // the record helper under test
        std::function<void(KeyedArchiver&)> reference; // the same value as a new object
    };
    const Case cases[] = {
        {"text", [&](KeyedArchiver& c) { encodeText(c, text, "v"); },
         [&](KeyedArchiver& c) { c.encodeObject(makeRef<String>(text), "v"); }},
        {"optional text", [&](KeyedArchiver& c) { encodeText(c, std::optional<String>(text), "v"); },
         [&](KeyedArchiver& c) { c.encodeObject(makeRef<String>(text), "v"); }},
        {"absent text", [](KeyedArchiver& c) { encodeText(c, std::optional<String>(), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(nullptr, "v"); }},
        {"Boolean", [](KeyedArchiver& c) { encodeBoolean(c, true, "v"); },
         [](KeyedArchiver& c) { c.encodeObject(makeRef<Number>(Number::fromBool(true)), "v"); }},
        {"absent Boolean", [](KeyedArchiver& c) { encodeBoolean(c, std::optional<bool>(), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(nullptr, "v"); }},
        {"date", [](KeyedArchiver& c) { encodeDate(c, Date(-3.5), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(makeRef<Date>(Date(-3.5)), "v"); }},
        {"optional date", [](KeyedArchiver& c) { encodeDate(c, std::optional<Date>(Date(7)), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(makeRef<Date>(Date(7)), "v"); }},
        {"int64", [](KeyedArchiver& c) { encodeInt64(c, std::numeric_limits<std::int64_t>::min(), "v"); },
         [](KeyedArchiver& c) {
             c.encodeObject(makeRef<Number>(Number::fromInt64(std::numeric_limits<std::int64_t>::min())),
                            "v");
         }},
        {"uint64 above the signed range",
         [](KeyedArchiver& c) { encodeUInt64(c, std::optional<std::uint64_t>(~0ULL), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(makeRef<Number>(Number::fromUInt64(~0ULL)), "v"); }},
        {"float", [](KeyedArchiver& c) { encodeFloat32(c, std::optional<float>(0.99f), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(makeRef<Number>(Number::fromFloat(0.99f)), "v"); }},
        {"text list", [&](KeyedArchiver& c) { encodeTextList(c, texts, "v"); },
         [&](KeyedArchiver& c) {
             std::vector<Ref<Object>> objects;
             for (const auto& t : texts) {
                 objects.push_back(makeRef<String>(t));
             }
             c.encodeObject(makeRef<platform::Array>(std::move(objects)), "v");
         }},
        {"absent text list",
         [](KeyedArchiver& c) { encodeTextList(c, std::optional<std::vector<String>>(), "v"); },
         [](KeyedArchiver& c) { c.encodeObject(nullptr, "v"); }},
    };
    for (const auto& c : cases) {
        // Written twice, next to an equal string object, so that sharing of equal values shows too.
        const auto twice = [](const std::function<void(KeyedArchiver&)>& write) {
            return archiveOf([&write](KeyedArchiver& coder) {
                write(coder);
                coder.encodeObject(makeRef<String>("one"_str), "other");
                coder.encodeObject(makeRef<Writer>(write), "nested");
            });
        };
        EXPECT_TRUE(twice(c.helper) == twice(c.reference)) << c.name;
    }
}

TEST(CommObjectsEncodeTest, CatalogArchiveIsLaidOutAsTheGeneralWriterLaysItOut) {
    auto catalog = makeRef<AppCatalog>();
    catalog->setResult(0);
    catalog->setProduct("catalog"_str);
    std::vector<Ref<AppCatalogApplication>> apps;
    for (int i = 0; i < 1500; ++i) {
        auto app = makeRef<AppCatalogApplication>();
        const std::string n = std::to_string(i);
        app->setName(String::fromUtf8("name-" + n).value());
        app->setType("Consumer"_str); // shared by value with every other application
        app->setAppID(String::fromUtf8("id-" + n).value());
        app->setScreenshotURLs(std::vector<String>{String::fromUtf8("s-" + n).value(), "common"_str});
        app->setPrice(static_cast<float>(i % 7) + 0.5f);
        app->setMandatory(i % 2 == 0);
        apps.push_back(app);
    }
    catalog->setApps(std::move(apps));
    const auto bytes = KeyedArchiver::archivedData(catalog);
    ASSERT_TRUE(bytes.hasValue()) << bytes.error().describe();
    const auto document = platform::plist::readBinaryPlist(*bytes);
    ASSERT_TRUE(document.hasValue()) << document.error().describe();
    EXPECT_TRUE(platform::plist::writeBinaryPlist(*document) == *bytes);
}

} // namespace
} // namespace agent::testing
