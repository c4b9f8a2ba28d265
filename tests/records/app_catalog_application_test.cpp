// AppCatalogApplication: archive form, untyped decoding, and its nine rules as truth tables.
#include "records/app_catalog_application.h"
#include "tests/records/untyped_record_support.h"

#include <gtest/gtest.h>

namespace agent::testing {
namespace {

const std::vector<std::string> applicationKeys = {"type",
                                                  "name",
                                                  "version",
                                                  "appID",
                                                  "vendor",
                                                  "desc",
                                                  "iconURL",
                                                  "screenshotURLs",
                                                  "purchaseType",
                                                  "price",
                                                  "currency",
                                                  "mandatory",
                                                  "installState",
                                                  "installURL",
                                                  "configurationUriTemplate",
                                                  "applicationType",
                                                  "minimumOsVersion",
                                                  "isPkgWithApp"};

Entries completeApplicationEntries() {
    Entries entries;
    for (const auto& key : applicationKeys) {
        entries.emplace_back(key, value(textValue(key + " text")));
    }
    return changed(entries, {
                                {"screenshotURLs", value(arrayOf({textValue("s1"), textValue("s2")}))},
                                {"price", value(numberValue(Number::fromFloat(1.25F)))},
                                {"mandatory", value(numberValue(Number::fromBool(true)))},
                                {"isPkgWithApp", value(numberValue(Number::fromBool(false)))},
                            });
}

TEST(AppCatalogApplicationTest, InitEncodeAndDecodeOfAnEmptyRecord) {
    EXPECT_TRUE(AppCatalogApplication::supportsSecureCoding());
    const auto record = makeRef<AppCatalogApplication>();
    for (const auto& [name, form] : fieldForms(*record)) {
        EXPECT_EQ(form, "absent") << name;
    }
    // Every key is written, in field order, each as a null entry.
    const auto bytes = archived(record);
    std::vector<ArchivedEntry> expected;
    for (const auto& key : applicationKeys) {
        expected.emplace_back(key, "null");
    }
    EXPECT_EQ(rootForm(bytes), expected);
    const auto back = decoded<AppCatalogApplication>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    for (const auto& [name, form] : fieldForms(**back)) {
        EXPECT_EQ(form, "absent") << name;
    }
    // An archive with none of the keys decodes the same way.
    const auto fromNothing = decodeWritten<AppCatalogApplication>([](KeyedArchiver&) {});
    ASSERT_TRUE(fromNothing.hasValue());
    EXPECT_EQ(fieldForms(**fromNothing), fieldForms(*record));
}

TEST(AppCatalogApplicationTest, AcceptanceRules) {
    expectAcceptance<AppCatalogApplication>(
        completeApplicationEntries(),
        {
            {"a number under a string key",
             {{"appID", value(numberValue(Number::fromInt64(5)))}},
             "appID",
             "absent"},
            {"a missing key", {{"vendor", std::nullopt}}, "vendor", "absent"},
            {"a price a 32-bit float holds",
             {{"price", value(numberValue(Number::fromDouble(0.5)))}},
             "price",
             "float:0.5"},
            {"a whole-number price",
             {{"price", value(numberValue(Number::fromInt64(3)))}},
             "price",
             "float:3"},
            {"a price a 32-bit float cannot hold exactly",
             {{"price", value(numberValue(Number::fromDouble(0.1)))}},
             "price",
             "absent"},
            {"an integer beyond a float's precision",
             {{"price", value(numberValue(Number::fromInt64(16777217)))}},
             "price",
             "absent"},
            {"a price as text", {{"price", value(textValue("4.99"))}}, "price", "absent"},
            {"mandatory 0", {{"mandatory", value(numberValue(Number::fromInt64(0)))}}, "mandatory", "false"},
            {"mandatory 1", {{"mandatory", value(numberValue(Number::fromInt64(1)))}}, "mandatory", "true"},
            {"mandatory 2", {{"mandatory", value(numberValue(Number::fromInt64(2)))}}, "mandatory", "absent"},
            {"mandatory as text", {{"mandatory", value(textValue("true"))}}, "mandatory", "absent"},
            {"isPkgWithApp as a plain Boolean value",
             {{"isPkgWithApp", plainInteger(1)}},
             "isPkgWithApp",
             "true"},
            {"screenshots with a number among the strings",
             {{"screenshotURLs", value(arrayOf({textValue("s1"), numberValue(Number::fromInt64(1))}))}},
             "screenshotURLs",
             "absent"},
            {"an empty screenshot list", {{"screenshotURLs", value(arrayOf({}))}}, "screenshotURLs", "[]"},
        });
}

// ---- The rules. ----

// An entry with just the fields a rule reads.
struct Entry {
    std::optional<std::string_view> type{};
    std::optional<bool> mandatory{};
    std::optional<std::string_view> applicationType{};
    std::optional<bool> isPkgWithApp{};
    std::optional<std::string_view> appID{};
    std::optional<std::string_view> version{};
    std::optional<std::string_view> installURL{};
};

std::optional<String> optionalText(std::optional<std::string_view> utf8) {
    return utf8 ? std::optional<String>(str(*utf8)) : std::nullopt;
}

Ref<AppCatalogApplication> entry(const Entry& fields) {
    auto record = makeRef<AppCatalogApplication>();
    record->setType(optionalText(fields.type));
    record->setMandatory(fields.mandatory);
    record->setApplicationType(optionalText(fields.applicationType));
    record->setIsPkgWithApp(fields.isPkgWithApp);
    record->setAppID(optionalText(fields.appID));
    record->setVersion(optionalText(fields.version));
    record->setInstallURL(optionalText(fields.installURL));
    return record;
}

TEST(AppCatalogApplicationRulesTest, IsAppTypePKG) {
    const struct {
        std::optional<std::string_view> applicationType;
        bool expected;
    } cases[] = {
        {std::nullopt, true},
        {"pkg", true},
        {"PKG", true},
        {"Pkg", true},
        {"pKg", true},
        {"P\xE2\x84\xAAG", true}, // U+212A KELVIN SIGN lower-cases to "k"
        {" pkg", false},
        {"pkg ", false},
        {"dmg", false},
        {"", false},
        {"pkgs", false},
        {"pk", false},
        {"\xEF\xBC\xB0\xEF\xBC\xAB\xEF\xBC\xA7", false}, // fullwidth PKG lower-cases to fullwidth pkg
        {"P\xC3\x84G", false},
        {std::string_view("pkg\0", 4), false}, // a trailing NUL is a character like any other
    };
    for (const auto& testCase : cases) {
        const auto record = entry({.applicationType = testCase.applicationType});
        EXPECT_EQ(record->isAppTypePKG(), testCase.expected)
            << (testCase.applicationType ? std::string(*testCase.applicationType) : "absent");
    }
}

TEST(AppCatalogApplicationRulesTest, TypeRules) {
    const struct {
        std::optional<std::string_view> type;
        bool appStore;
        bool enterprise;
    } cases[] = {
        {"Consumer", true, false},    {"Enterprise", false, true},  {"consumer", false, false},
        {"enterprise", false, false}, {"ENTERPRISE", false, false}, {"Consumer ", false, false},
        {"", false, false},           {std::nullopt, false, false},
    };
    for (const auto& testCase : cases) {
        const auto record = entry({.type = testCase.type});
        const std::string label = testCase.type ? std::string(*testCase.type) : "absent";
        EXPECT_EQ(record->isAppStoreApp(), testCase.appStore) << label;
        EXPECT_EQ(record->isEnterpriseApp(), testCase.enterprise) << label;
    }
}

TEST(AppCatalogApplicationRulesTest, BooleanRules) {
    const struct {
        std::optional<bool> value;
        bool mandatoryApp;
        bool pkgWithoutApp;
    } cases[] = {
        {std::nullopt, false, false},
        {true, true, false},
        {false, false, true},
    };
    for (const auto& testCase : cases) {
        const auto record = entry({.mandatory = testCase.value, .isPkgWithApp = testCase.value});
        EXPECT_EQ(record->isMandatoryApp(), testCase.mandatoryApp);
        EXPECT_EQ(record->isPkgWithoutApp(), testCase.pkgWithoutApp);
    }
}

TEST(AppCatalogApplicationRulesTest, InstallURL) {
    const struct {
        std::optional<std::string_view> installURL;
        bool expected;
    } cases[] = {
        {" ", true}, {"not a url", true},   {"https://mdm.example.com/i", true},
        {"", false}, {std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(entry({.installURL = testCase.installURL})->isValidInstallURL(), testCase.expected);
    }
}

TEST(AppCatalogApplicationRulesTest, ValidityAndUniqueIdentifier) {
    const struct {
        std::optional<std::string_view> appID;
        std::optional<std::string_view> version;
        std::optional<std::string_view> identifier;
    } cases[] = {
        {"editor", "2.1", "editor_2.1"},
        {"com.example.a_b", "1_0", "com.example.a_b_1_0"}, // the parts are not escaped
        {" ", " ", " _ "},                                 // nothing is trimmed
        {"editor", "", std::nullopt},
        {"editor", std::nullopt, std::nullopt},
        {"", "2.1", std::nullopt},
        {std::nullopt, "2.1", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"\xC3\xA9"
         "diteur",
         "\xE2\x85\xA0",
         "\xC3\xA9"
         "diteur_\xE2\x85\xA0"},
    };
    for (const auto& testCase : cases) {
        const auto record = entry({.appID = testCase.appID, .version = testCase.version});
        const auto identifier = record->getUniqueIdentifier();
        EXPECT_EQ(text(identifier),
                  testCase.identifier ? std::optional<std::string>(*testCase.identifier) : std::nullopt);
        // The identifier has a value exactly when the entry is valid.
        EXPECT_EQ(record->isValidApp(), testCase.identifier.has_value());
    }
}

TEST(AppCatalogApplicationRulesTest, ShouldAutomaticallyInstallTruthTable) {
    const struct {
        Entry fields;
        bool expected;
    } cases[] = {
        {{.type = "Enterprise", .mandatory = true, .applicationType = "dmg"}, true},
        {{.type = "Enterprise", .mandatory = true, .applicationType = "dmg", .isPkgWithApp = true}, true},
        {{.type = "Enterprise", .mandatory = true, .applicationType = "pkg", .isPkgWithApp = false}, true},
        {{.type = "Enterprise", .mandatory = true, .applicationType = "PKG", .isPkgWithApp = false}, true},
        {{.type = "Enterprise", .mandatory = true, .applicationType = "pkg", .isPkgWithApp = true}, false},
        {{.type = "Enterprise", .mandatory = true, .applicationType = "pkg"}, false},
        {{.type = "Enterprise", .mandatory = true, .isPkgWithApp = false}, true},
        {{.type = "Enterprise", .mandatory = true, .isPkgWithApp = true}, false},
        {{.type = "Enterprise", .mandatory = true}, false},
        {{.type = "Enterprise", .mandatory = false, .applicationType = "dmg"}, false},
        {{.type = "Enterprise", .applicationType = "dmg"}, false},
        {{.type = "Enterprise", .mandatory = false, .isPkgWithApp = false}, false},
        {{.type = "Consumer", .mandatory = true, .applicationType = "dmg"}, false},
        {{.type = "Consumer", .mandatory = true, .isPkgWithApp = false}, false},
        {{.type = "enterprise", .mandatory = true, .applicationType = "dmg"}, false},
        {{.mandatory = true, .applicationType = "dmg"}, false},
    };
    for (const auto& testCase : cases) {
        const auto record = entry(testCase.fields);
        for (const bool flag : {true, false}) {
            EXPECT_EQ(record->shouldAutomaticallyInstall(flag), testCase.expected)
                << "type " << testCase.fields.type.value_or("absent") << ", mandatory "
                << (testCase.fields.mandatory ? (*testCase.fields.mandatory ? "true" : "false") : "absent")
                << ", applicationType " << testCase.fields.applicationType.value_or("absent")
                << ", isPkgWithApp "
                << (testCase.fields.isPkgWithApp ? (*testCase.fields.isPkgWithApp ? "true" : "false")
                                                 : "absent")
                << ", argument " << flag;
        }
    }
}

// The rules read fields through the overridable read accessors, and shouldAutomaticallyInstall asks the
// overridable rule operations in order, stopping at the first that settles the result.
class ScriptedApplication : public AppCatalogApplication {
public:
    struct Answers {
        bool enterprise = false;
        bool mandatory = false;
        bool pkg = false;
        bool pkgWithoutApp = false;
    };
    explicit ScriptedApplication(Answers answers) : m_answers(answers) {}

    [[nodiscard]] bool isEnterpriseApp() const override {
        return log("isEnterpriseApp", m_answers.enterprise);
    }
    [[nodiscard]] bool isMandatoryApp() const override { return log("isMandatoryApp", m_answers.mandatory); }
    [[nodiscard]] bool isAppTypePKG() const override { return log("isAppTypePKG", m_answers.pkg); }
    [[nodiscard]] bool isPkgWithoutApp() const override {
        return log("isPkgWithoutApp", m_answers.pkgWithoutApp);
    }

    [[nodiscard]] const std::vector<std::string>& calls() const { return m_calls; }

private:
    bool log(const char* operation, bool answer) const {
        m_calls.emplace_back(operation);
        return answer;
    }

    Answers m_answers;
    mutable std::vector<std::string> m_calls;
};

TEST(AppCatalogApplicationRulesTest, ShouldAutomaticallyInstallAsksTheOverridableRulesInOrder) {
    using Answers = ScriptedApplication::Answers;
    const struct {
        Answers answers;
        bool expected;
        std::vector<std::string> calls;
    } cases[] = {
        {{.enterprise = false, .mandatory = true, .pkg = false}, false, {"isEnterpriseApp"}},
        {{.enterprise = true, .mandatory = false, .pkg = false},
         false,
         {"isEnterpriseApp", "isMandatoryApp"}},
        {{.enterprise = true, .mandatory = true, .pkg = false},
         true,
         {"isEnterpriseApp", "isMandatoryApp", "isAppTypePKG"}},
        {{.enterprise = true, .mandatory = true, .pkg = true, .pkgWithoutApp = true},
         true,
         {"isEnterpriseApp", "isMandatoryApp", "isAppTypePKG", "isPkgWithoutApp"}},
        {{.enterprise = true, .mandatory = true, .pkg = true, .pkgWithoutApp = false},
         false,
         {"isEnterpriseApp", "isMandatoryApp", "isAppTypePKG", "isPkgWithoutApp"}},
    };
    for (const auto& testCase : cases) {
        for (const bool flag : {true, false}) {
            const auto record = makeRef<ScriptedApplication>(testCase.answers);
            // The stored fields say the opposite of the answers: only the overridden operations may count.
            record->setType(str(testCase.answers.enterprise ? "Consumer" : "Enterprise"));
            record->setMandatory(!testCase.answers.mandatory);
            EXPECT_EQ(record->shouldAutomaticallyInstall(flag), testCase.expected);
            EXPECT_EQ(record->calls(), testCase.calls);
        }
    }
}

class OverriddenFields : public AppCatalogApplication {
public:
    [[nodiscard]] const std::optional<String>& type() const override { return m_type; }
    [[nodiscard]] std::optional<bool> mandatory() const override { return true; }
    [[nodiscard]] const std::optional<String>& applicationType() const override { return m_applicationType; }
    [[nodiscard]] std::optional<bool> isPkgWithApp() const override { return false; }
    [[nodiscard]] const std::optional<String>& installURL() const override { return m_installURL; }
    [[nodiscard]] const std::optional<String>& appID() const override {
        ++appIDReads;
        return storedAppID;
    }
    [[nodiscard]] const std::optional<String>& version() const override {
        ++versionReads;
        return m_version;
    }

    std::optional<String> storedAppID = str("");
    mutable int appIDReads = 0;
    mutable int versionReads = 0;

private:
    std::optional<String> m_type = str("Enterprise");
    std::optional<String> m_applicationType = str("PKG");
    std::optional<String> m_installURL = str("u");
    std::optional<String> m_version = str("1");
};

TEST(AppCatalogApplicationRulesTest, RulesReadTheOverridableAccessors) {
    const auto record = makeRef<OverriddenFields>(); // every stored field is absent
    EXPECT_TRUE(record->isEnterpriseApp());
    EXPECT_TRUE(record->isMandatoryApp());
    EXPECT_TRUE(record->isAppTypePKG());
    EXPECT_TRUE(record->isPkgWithoutApp());
    EXPECT_TRUE(record->isValidInstallURL());
    EXPECT_TRUE(record->shouldAutomaticallyInstall(false));

    // `version` is read only once `appID` passes.
    EXPECT_FALSE(record->isValidApp());
    EXPECT_FALSE(record->getUniqueIdentifier().has_value());
    EXPECT_EQ(record->versionReads, 0);
    EXPECT_GT(record->appIDReads, 0);
    record->storedAppID = str("app");
    EXPECT_TRUE(record->isValidApp());
    EXPECT_EQ(text(record->getUniqueIdentifier()), std::optional<std::string>("app_1"));
    EXPECT_GT(record->versionReads, 0);
}

} // namespace
} // namespace agent::testing
