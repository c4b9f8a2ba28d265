// CertificateInfo: its key strings, its archive form and its untyped decoding.
#include "records/certificate_info.h"

namespace agent {

struct CertificateInfo::NSCoderKeys {
    static constexpr std::string_view strSubjectCommonNameKey = "strSubjectCommonNameKey";
    static constexpr std::string_view strSubjectOrganizationNameKey = "strSubjectOrganizationNameKey";
    static constexpr std::string_view strSubjectLocalityNameKey = "strSubjectLocalityNameKey";
    static constexpr std::string_view strSubjectStateProvinceNameKey = "strSubjectStateProvinceNameKey";
    static constexpr std::string_view strSubjectCountryNameKey = "strSubjectCountryNameKey";
    static constexpr std::string_view strSubjectOrganizationalUnitNameKey =
        "strSubjectOrganizationalUnitNameKey";
    static constexpr std::string_view strIssuerCommonNameKey = "strIssuerCommonNameKey";
    static constexpr std::string_view strIssuerDNQualifierKey = "strIssuerDNQualifierKey";
    static constexpr std::string_view strArraySubjectAltNameIPAddressesKey =
        "strArraySubjectAltNameIPAddressesKey";
    // Peers read and write the bare field name here; "...DNSNamesKey" would be a different, unread key.
    static constexpr std::string_view strArraySubjectAltNameDNSNamesKey = "strArraySubjectAltNameDNSNames";
    static constexpr std::string_view nMiscVersionKey = "nMiscVersionKey";
    static constexpr std::string_view strMiscSerialNumberKey = "strMiscSerialNumberKey";
    static constexpr std::string_view dateMiscNotValidBeforeKey = "dateMiscNotValidBeforeKey";
    static constexpr std::string_view strMiscPublicKeyDataKey = "strMiscPublicKeyDataKey";
    static constexpr std::string_view strMiscThumbprintKey = "strMiscThumbprintKey";
    static constexpr std::string_view strServerAddressKey = "strServerAddressKey";
};

namespace {

// The end of the validity period has no constant among the others; it needs a key of its own that none of the
// sixteen shares, or the two validity dates would overwrite each other.
constexpr std::string_view dateMiscNotValidAfterKey = "dateMiscNotValidAfterKey";

// A list is written only when present: an absent one leaves no entry at all, not even a null entry.
void encodeListIfPresent(KeyedArchiver& coder, const std::optional<std::vector<String>>& texts,
                         std::string_view key) {
    if (texts) {
        encodeTextList(coder, *texts, key);
    }
}

} // namespace

void CertificateInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, strSubjectCommonName(), NSCoderKeys::strSubjectCommonNameKey);
    encodeText(coder, strSubjectOrganizationName(), NSCoderKeys::strSubjectOrganizationNameKey);
    encodeText(coder, strSubjectLocalityName(), NSCoderKeys::strSubjectLocalityNameKey);
    encodeText(coder, strSubjectStateProvinceName(), NSCoderKeys::strSubjectStateProvinceNameKey);
    encodeText(coder, strSubjectCountryName(), NSCoderKeys::strSubjectCountryNameKey);
    encodeText(coder, strSubjectOrganizationalUnitName(), NSCoderKeys::strSubjectOrganizationalUnitNameKey);
    encodeText(coder, strIssuerCommonName(), NSCoderKeys::strIssuerCommonNameKey);
    encodeText(coder, strIssuerDNQualifier(), NSCoderKeys::strIssuerDNQualifierKey);
    encodeListIfPresent(coder, strArraySubjectAltNameIPAddresses(),
                        NSCoderKeys::strArraySubjectAltNameIPAddressesKey);
    encodeListIfPresent(coder, strArraySubjectAltNameDNSNames(),
                        NSCoderKeys::strArraySubjectAltNameDNSNamesKey);
    encodeUInt64(coder, nMiscVersion(), NSCoderKeys::nMiscVersionKey);
    encodeText(coder, strMiscSerialNumber(), NSCoderKeys::strMiscSerialNumberKey);
    encodeDate(coder, dateMiscNotValidBefore(), NSCoderKeys::dateMiscNotValidBeforeKey);
    encodeDate(coder, dateMiscNotValidAfter(), dateMiscNotValidAfterKey);
    encodeText(coder, strMiscPublicKeyData(), NSCoderKeys::strMiscPublicKeyDataKey);
    encodeText(coder, strMiscThumbprint(), NSCoderKeys::strMiscThumbprintKey);
    encodeText(coder, strServerAddress(), NSCoderKeys::strServerAddressKey);
}

Ref<CertificateInfo> CertificateInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<CertificateInfo>();
    // Every field is assigned, so the record reflects the archive alone: a missing or unsuitable version
    // replaces the initial 0 with absent.
    record->setStrSubjectCommonName(readText(coder, NSCoderKeys::strSubjectCommonNameKey));
    record->setStrSubjectOrganizationName(readText(coder, NSCoderKeys::strSubjectOrganizationNameKey));
    record->setStrSubjectLocalityName(readText(coder, NSCoderKeys::strSubjectLocalityNameKey));
    record->setStrSubjectStateProvinceName(readText(coder, NSCoderKeys::strSubjectStateProvinceNameKey));
    record->setStrSubjectCountryName(readText(coder, NSCoderKeys::strSubjectCountryNameKey));
    record->setStrSubjectOrganizationalUnitName(
        readText(coder, NSCoderKeys::strSubjectOrganizationalUnitNameKey));
    record->setStrIssuerCommonName(readText(coder, NSCoderKeys::strIssuerCommonNameKey));
    record->setStrIssuerDNQualifier(readText(coder, NSCoderKeys::strIssuerDNQualifierKey));
    record->setStrArraySubjectAltNameIPAddresses(
        readTextList(coder, NSCoderKeys::strArraySubjectAltNameIPAddressesKey));
    record->setStrArraySubjectAltNameDNSNames(
        readTextList(coder, NSCoderKeys::strArraySubjectAltNameDNSNamesKey));
    record->setNMiscVersion(readUInt64(coder, NSCoderKeys::nMiscVersionKey));
    record->setStrMiscSerialNumber(readText(coder, NSCoderKeys::strMiscSerialNumberKey));
    record->setDateMiscNotValidBefore(readDate(coder, NSCoderKeys::dateMiscNotValidBeforeKey));
    record->setDateMiscNotValidAfter(readDate(coder, dateMiscNotValidAfterKey));
    record->setStrMiscPublicKeyData(readText(coder, NSCoderKeys::strMiscPublicKeyDataKey));
    record->setStrMiscThumbprint(readText(coder, NSCoderKeys::strMiscThumbprintKey));
    record->setStrServerAddress(readText(coder, NSCoderKeys::strServerAddressKey));
    return record;
}

RecordFields describeFields(const CertificateInfo& record) {
    return RecordFields{
        CertificateInfo::runtimeClassName,
        {
            {"strSubjectCommonName", fieldValue(record.strSubjectCommonName())},
            {"strSubjectOrganizationName", fieldValue(record.strSubjectOrganizationName())},
            {"strSubjectLocalityName", fieldValue(record.strSubjectLocalityName())},
            {"strSubjectStateProvinceName", fieldValue(record.strSubjectStateProvinceName())},
            {"strSubjectCountryName", fieldValue(record.strSubjectCountryName())},
            {"strSubjectOrganizationalUnitName", fieldValue(record.strSubjectOrganizationalUnitName())},
            {"strIssuerCommonName", fieldValue(record.strIssuerCommonName())},
            {"strIssuerDNQualifier", fieldValue(record.strIssuerDNQualifier())},
            {"strArraySubjectAltNameIPAddresses", fieldValue(record.strArraySubjectAltNameIPAddresses())},
            {"strArraySubjectAltNameDNSNames", fieldValue(record.strArraySubjectAltNameDNSNames())},
            {"nMiscVersion", fieldValue(record.nMiscVersion())},
            {"strMiscSerialNumber", fieldValue(record.strMiscSerialNumber())},
            {"dateMiscNotValidBefore", fieldValue(record.dateMiscNotValidBefore())},
            {"dateMiscNotValidAfter", fieldValue(record.dateMiscNotValidAfter())},
            {"strMiscPublicKeyData", fieldValue(record.strMiscPublicKeyData())},
            {"strMiscThumbprint", fieldValue(record.strMiscThumbprint())},
            {"strServerAddress", fieldValue(record.strServerAddress())},
        }};
}

} // namespace agent
