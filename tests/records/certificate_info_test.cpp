// CertificateInfo: initial values, its key strings and archive form, untyped decoding.
#include "records/certificate_info.h"
#include "tests/records/untyped_record_support.h"

#include <gtest/gtest.h>

namespace agent::testing {
namespace {

// A complete archive as a peer writes it, key by key, in table order.
Entries completeCertificateEntries() {
    return {
        {"strSubjectCommonNameKey", value(textValue("cn"))},
        {"strSubjectOrganizationNameKey", value(textValue("o"))},
        {"strSubjectLocalityNameKey", value(textValue("l"))},
        {"strSubjectStateProvinceNameKey", value(textValue("st"))},
        {"strSubjectCountryNameKey", value(textValue("c"))},
        {"strSubjectOrganizationalUnitNameKey", value(textValue("ou"))},
        {"strIssuerCommonNameKey", value(textValue("issuer"))},
        {"strIssuerDNQualifierKey", value(textValue("q"))},
        {"strArraySubjectAltNameIPAddressesKey", value(arrayOf({textValue("192.0.2.1")}))},
        {"strArraySubjectAltNameDNSNames", value(arrayOf({textValue("a.example"), textValue("b.example")}))},
        {"nMiscVersionKey", value(numberValue(Number::fromInt64(2)))},
        {"strMiscSerialNumberKey", value(textValue("01"))},
        {"dateMiscNotValidBeforeKey", value(dateValue(100.5))},
        {"dateMiscNotValidAfterKey", value(dateValue(200.25))},
        {"strMiscPublicKeyDataKey", value(textValue("key"))},
        {"strMiscThumbprintKey", value(textValue("thumb"))},
        {"strServerAddressKey", value(textValue("server"))},
    };
}

TEST(CertificateInfoTest, InitHoldsTheInitialValues) {
    EXPECT_TRUE(CertificateInfo::supportsSecureCoding());
    const auto record = makeRef<CertificateInfo>();
    const FieldForms expected = {
        {"strSubjectCommonName", "absent"},
        {"strSubjectOrganizationName", "absent"},
        {"strSubjectLocalityName", "absent"},
        {"strSubjectStateProvinceName", "absent"},
        {"strSubjectCountryName", "absent"},
        {"strSubjectOrganizationalUnitName", "absent"},
        {"strIssuerCommonName", "absent"},
        {"strIssuerDNQualifier", "absent"},
        {"strArraySubjectAltNameIPAddresses", "absent"},
        {"strArraySubjectAltNameDNSNames", "absent"},
        {"nMiscVersion", "uint:0"},
        {"strMiscSerialNumber", "absent"},
        {"dateMiscNotValidBefore", "absent"},
        {"dateMiscNotValidAfter", "absent"},
        {"strMiscPublicKeyData", "absent"},
        {"strMiscThumbprint", "absent"},
        {"strServerAddress", "absent"},
    };
    EXPECT_EQ(fieldForms(*record), expected);
}

TEST(CertificateInfoTest, EncodingANewRecordWritesNullEntriesAndNoArrays) {
    // The two absent lists leave no entry at all; every other absent value is a null entry.
    const std::vector<ArchivedEntry> expected = {
        {"strSubjectCommonNameKey", "null"},   {"strSubjectOrganizationNameKey", "null"},
        {"strSubjectLocalityNameKey", "null"}, {"strSubjectStateProvinceNameKey", "null"},
        {"strSubjectCountryNameKey", "null"},  {"strSubjectOrganizationalUnitNameKey", "null"},
        {"strIssuerCommonNameKey", "null"},    {"strIssuerDNQualifierKey", "null"},
        {"nMiscVersionKey", "int:0"},          {"strMiscSerialNumberKey", "null"},
        {"dateMiscNotValidBeforeKey", "null"}, {"dateMiscNotValidAfterKey", "null"},
        {"strMiscPublicKeyDataKey", "null"},   {"strMiscThumbprintKey", "null"},
        {"strServerAddressKey", "null"},
    };
    EXPECT_EQ(rootForm(archived(makeRef<CertificateInfo>())), expected);
}

TEST(CertificateInfoTest, EncodingAFullRecordWritesEveryKeyInTableOrder) {
    const std::vector<ArchivedEntry> expected = {
        {"strSubjectCommonNameKey", "\"mdm.example.com\""},
        {"strSubjectOrganizationNameKey", "\"Example Stra\xC3\x9F"
                                          "e GmbH\""},
        {"strSubjectLocalityNameKey", "\"M\xC3\xBCnchen\""},
        {"strSubjectStateProvinceNameKey", "\"Bavaria\""},
        {"strSubjectCountryNameKey", "\"DE\""},
        {"strSubjectOrganizationalUnitNameKey", "\"Device Management\""},
        {"strIssuerCommonNameKey", "\"Example Issuing CA 2\""},
        {"strIssuerDNQualifierKey", "\"qualifier-7\""},
        {"strArraySubjectAltNameIPAddressesKey", "NSArray"},
        {"strArraySubjectAltNameDNSNames", "NSArray"},
        {"nMiscVersionKey", "int:3"},
        {"strMiscSerialNumberKey", "\"04:A3:9F:00:11:22:33:44\""},
        {"dateMiscNotValidBeforeKey", "NSDate(725846400)"},
        {"dateMiscNotValidAfterKey", "NSDate(788918400.5)"},
        {"strMiscPublicKeyDataKey", "\"MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\""},
        {"strMiscThumbprintKey", "\"5E:2C:91:7A:0B:44\""},
        {"strServerAddressKey", "\"https://mdm.example.com:8443\""},
    };
    EXPECT_EQ(rootForm(archived(fullCertificateInfo())), expected);
}

TEST(CertificateInfoTest, RoundTripOfEdgeValues) {
    // Present and empty lists are written as empty arrays and come back present and empty; the largest
    // version needs the 16-byte integer.
    auto record = makeRef<CertificateInfo>();
    record->setStrArraySubjectAltNameIPAddresses(std::vector<String>{});
    record->setStrArraySubjectAltNameDNSNames(std::vector<String>{});
    record->setNMiscVersion(maxUInt64);
    record->setStrSubjectCommonName(String());
    const auto bytes = archived(record);
    const auto form = rootForm(bytes);
    EXPECT_NE(std::find(form.begin(), form.end(), ArchivedEntry{"strArraySubjectAltNameDNSNames", "NSArray"}),
              form.end());
    const auto back = decoded<CertificateInfo>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    expectSameFields(*record, **back);
    EXPECT_EQ(textList((*back)->strArraySubjectAltNameDNSNames()), std::vector<std::string>{});

    // An absent version is a null entry and comes back absent, not as the initial 0.
    record->setNMiscVersion(std::nullopt);
    const auto noVersion = roundTrip(record);
    ASSERT_TRUE(noVersion);
    EXPECT_EQ(noVersion->nMiscVersion(), std::nullopt);
}

TEST(CertificateInfoTest, AnArchiveWithNoKeysGivesEveryFieldAbsent) {
    const auto back = decodeWritten<CertificateInfo>([](KeyedArchiver&) {});
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    for (const auto& [name, form] : fieldForms(**back)) {
        EXPECT_EQ(form, "absent") << name; // nMiscVersion included: its initial 0 is replaced
    }
}

TEST(CertificateInfoTest, AcceptanceRules) {
    const auto dnsNames = arrayOf({textValue("x.example")});
    expectAcceptance<CertificateInfo>(
        completeCertificateEntries(),
        {
            {"a number under a string key",
             {{"strSubjectCommonNameKey", value(numberValue(Number::fromInt64(1)))}},
             "strSubjectCommonName",
             "absent"},
            {"a null entry under a string key",
             {{"strIssuerDNQualifierKey", nullEntry()}},
             "strIssuerDNQualifier",
             "absent"},
            {"the empty string is a present string",
             {{"strServerAddressKey", value(textValue(""))}},
             "strServerAddress",
             "\"\""},
            {"DNS names under the key with a \"Key\" ending are not read",
             {{"strArraySubjectAltNameDNSNames", std::nullopt},
              {"strArraySubjectAltNameDNSNamesKey", value(dnsNames)}},
             "strArraySubjectAltNameDNSNames",
             "absent"},
            {"DNS names under the bare field name are read",
             {{"strArraySubjectAltNameDNSNames", value(dnsNames)}},
             "strArraySubjectAltNameDNSNames",
             "[\"x.example\"]"},
            {"an array holding one number among its strings",
             {{"strArraySubjectAltNameIPAddressesKey",
               value(arrayOf(
                   {textValue("192.0.2.1"), numberValue(Number::fromInt64(7)), textValue("192.0.2.2")}))}},
             "strArraySubjectAltNameIPAddresses",
             "absent"},
            {"an empty array is present and empty",
             {{"strArraySubjectAltNameIPAddressesKey", value(arrayOf({}))}},
             "strArraySubjectAltNameIPAddresses",
             "[]"},
            {"a string where an array belongs",
             {{"strArraySubjectAltNameIPAddressesKey", value(textValue("a"))}},
             "strArraySubjectAltNameIPAddresses",
             "absent"},
            {"version 3",
             {{"nMiscVersionKey", value(numberValue(Number::fromInt64(3)))}},
             "nMiscVersion",
             "uint:3"},
            {"version as a whole real",
             {{"nMiscVersionKey", value(numberValue(Number::fromDouble(3.0)))}},
             "nMiscVersion",
             "uint:3"},
            {"version 2^64 - 1",
             {{"nMiscVersionKey", value(numberValue(Number::fromUInt64(maxUInt64)))}},
             "nMiscVersion",
             "uint:18446744073709551615"},
            {"a negative version",
             {{"nMiscVersionKey", value(numberValue(Number::fromInt64(-1)))}},
             "nMiscVersion",
             "absent"},
            {"a fractional version",
             {{"nMiscVersionKey", value(numberValue(Number::fromDouble(2.5)))}},
             "nMiscVersion",
             "absent"},
            {"a version as text", {{"nMiscVersionKey", value(textValue("3"))}}, "nMiscVersion", "absent"},
            {"a missing version replaces the initial 0",
             {{"nMiscVersionKey", std::nullopt}},
             "nMiscVersion",
             "absent"},
            {"a version written with the integer write",
             {{"nMiscVersionKey", plainInteger(4)}},
             "nMiscVersion",
             "uint:4"},
            {"a number where a date belongs",
             {{"dateMiscNotValidAfterKey", value(numberValue(Number::fromDouble(1)))}},
             "dateMiscNotValidAfter",
             "absent"},
            {"a text where a date belongs",
             {{"dateMiscNotValidBeforeKey", value(textValue("2024-01-01"))}},
             "dateMiscNotValidBefore",
             "absent"},
        });
}

// Encoding goes through the overridable read accessors; the in-place modify accessor changes the stored
// value.
TEST(CertificateInfoTest, AccessorsAreOverridableAndModifyInPlace) {
    class Overriding : public CertificateInfo {
    public:
        [[nodiscard]] const std::optional<String>& strServerAddress() const override { return m_override; }
        [[nodiscard]] std::optional<std::uint64_t> nMiscVersion() const override { return 9; }

    private:
        std::optional<String> m_override = str("override.example");
    };
    const auto record = makeRef<Overriding>();
    record->setStrServerAddress(str("stored.example"));
    const auto form = rootForm(archived(record));
    EXPECT_NE(
        std::find(form.begin(), form.end(), ArchivedEntry{"strServerAddressKey", "\"override.example\""}),
        form.end());
    EXPECT_NE(std::find(form.begin(), form.end(), ArchivedEntry{"nMiscVersionKey", "int:9"}), form.end());

    auto plain = makeRef<CertificateInfo>();
    plain->modifyStrArraySubjectAltNameDNSNames(
        [](std::optional<std::vector<String>>& names) { names.emplace().push_back(str("one.example")); });
    plain->modifyStrArraySubjectAltNameDNSNames(
        [](std::optional<std::vector<String>>& names) { names->push_back(str("two.example")); });
    plain->modifyNMiscVersion([](std::optional<std::uint64_t>& version) { *version += 2; });
    EXPECT_EQ(textList(plain->strArraySubjectAltNameDNSNames()),
              (std::vector<std::string>{"one.example", "two.example"}));
    EXPECT_EQ(plain->nMiscVersion(), 2U);
}

} // namespace
} // namespace agent::testing
