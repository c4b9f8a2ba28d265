// AppCatalog: archive form with nested entries, untyped decoding.
#include "records/app_catalog.h"
#include "tests/records/untyped_record_support.h"

#include <gtest/gtest.h>

namespace agent::testing {
namespace {

Entries completeCatalogEntries() {
    return {
        {"result", value(numberValue(Number::fromInt64(1)))},
        {"bannerURL", value(textValue("https://b.example"))},
        {"product", value(textValue("Catalog"))},
        {"appStoreDisabled", value(numberValue(Number::fromBool(false)))},
        {"apps", value(arrayOf({fullAppCatalogApplication()}))},
    };
}

TEST(AppCatalogTest, InitEncodeAndDecodeOfAnEmptyRecord) {
    EXPECT_TRUE(AppCatalog::supportsSecureCoding());
    const auto record = makeRef<AppCatalog>();
    const FieldForms absent = {
        {"result", "absent"},           {"bannerURL", "absent"}, {"product", "absent"},
        {"appStoreDisabled", "absent"}, {"apps", "absent"},
    };
    EXPECT_EQ(fieldForms(*record), absent);
    const auto bytes = archived(record);
    const std::vector<ArchivedEntry> expected = {
        {"result", "null"},           {"bannerURL", "null"}, {"product", "null"},
        {"appStoreDisabled", "null"}, {"apps", "null"},
    };
    EXPECT_EQ(rootForm(bytes), expected);
    const auto back = decoded<AppCatalog>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_EQ(fieldForms(**back), absent);
}

TEST(AppCatalogTest, OneEntryListedTwiceIsOneObject) {
    const auto shared = fullAppCatalogApplication();
    auto record = makeRef<AppCatalog>();
    record->setApps(std::vector<Ref<AppCatalogApplication>>{shared, shared});
    const auto back = roundTrip(record);
    ASSERT_TRUE(back && back->apps() && back->apps()->size() == 2);
    EXPECT_EQ((*back->apps())[0].get(), (*back->apps())[1].get());
    expectSameFields(*shared, *(*back->apps())[0]);
}

TEST(AppCatalogTest, AcceptanceRules) {
    auto emptyContent = makeRef<ContentFileInfo>();
    expectAcceptance<AppCatalog>(
        completeCatalogEntries(),
        {
            {"result as the text 1", {{"result", value(textValue("1"))}}, "result", "absent"},
            {"result 1.5", {{"result", value(numberValue(Number::fromDouble(1.5)))}}, "result", "absent"},
            {"result as a whole real",
             {{"result", value(numberValue(Number::fromDouble(-7.0)))}},
             "result",
             "int:-7"},
            {"result beyond the signed range",
             {{"result", value(numberValue(Number::fromUInt64(maxUInt64)))}},
             "result",
             "absent"},
            {"result written with the integer write", {{"result", plainInteger(-3)}}, "result", "int:-3"},
            {"appStoreDisabled 2",
             {{"appStoreDisabled", value(numberValue(Number::fromInt64(2)))}},
             "appStoreDisabled",
             "absent"},
            {"appStoreDisabled 1",
             {{"appStoreDisabled", value(numberValue(Number::fromInt64(1)))}},
             "appStoreDisabled",
             "true"},
            {"a number under bannerURL",
             {{"bannerURL", value(numberValue(Number::fromInt64(1)))}},
             "bannerURL",
             "absent"},
            {"apps with a string among the entries",
             {{"apps", value(arrayOf({fullAppCatalogApplication(), textValue("app")}))}},
             "apps",
             "absent"},
            {"apps with another record class among the entries",
             {{"apps", value(arrayOf({emptyContent, fullAppCatalogApplication()}))}},
             "apps",
             "absent"},
            {"apps as a single entry, not an array",
             {{"apps", value(fullAppCatalogApplication())}},
             "apps",
             "absent"},
            {"an empty apps array", {{"apps", value(arrayOf({}))}}, "apps", "[]"},
            {"a null entry under apps", {{"apps", nullEntry()}}, "apps", "absent"},
        });
}

TEST(AppCatalogTest, AnUnknownClassAmongTheEntriesLeavesOnlyAppsAbsent) {
    const auto back = decodeWritten<AppCatalog>(writeEntries(changed(
        completeCatalogEntries(),
        {{"apps", value(arrayOf({fullAppCatalogApplication(),
                                 makeRef<WrittenObject>("SomethingElse", [](KeyedArchiver&) {})}))}})));
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_FALSE((*back)->apps().has_value());
    EXPECT_EQ((*back)->result(), 1);
    EXPECT_EQ(text((*back)->product()), std::optional<std::string>("Catalog"));
}

} // namespace
} // namespace agent::testing
