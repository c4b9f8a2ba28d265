// CertificateInfo: the ready-made values of a server's X.509 certificate, as the agent's processes exchange
// them.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

// A record of the untyped scheme that keeps its key strings in NSCoderKeys. Every field is optional; only
// nMiscVersion starts out present (0). It carries values another process filled in and checks none of them.
class CertificateInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "CertificateInfo";

    // init: every field absent except nMiscVersion, which is 0. Cannot fail.
    CertificateInfo() = default;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself).
    // They read or replace the stored value and do nothing else.
    // Subject's common name.
    [[nodiscard]] virtual const std::optional<String>& strSubjectCommonName() const {
        return m_strSubjectCommonName;
    }
    virtual void setStrSubjectCommonName(std::optional<String> value) {
        m_strSubjectCommonName = std::move(value);
    }
    virtual void modifyStrSubjectCommonName(const FieldChange<std::optional<String>>& change) {
        change(m_strSubjectCommonName);
    }

    // Subject's organisation.
    [[nodiscard]] virtual const std::optional<String>& strSubjectOrganizationName() const {
        return m_strSubjectOrganizationName;
    }
    virtual void setStrSubjectOrganizationName(std::optional<String> value) {
        m_strSubjectOrganizationName = std::move(value);
    }
    virtual void modifyStrSubjectOrganizationName(const FieldChange<std::optional<String>>& change) {
        change(m_strSubjectOrganizationName);
    }

    // Subject's locality.
    [[nodiscard]] virtual const std::optional<String>& strSubjectLocalityName() const {
        return m_strSubjectLocalityName;
    }
    virtual void setStrSubjectLocalityName(std::optional<String> value) {
        m_strSubjectLocalityName = std::move(value);
    }
    virtual void modifyStrSubjectLocalityName(const FieldChange<std::optional<String>>& change) {
        change(m_strSubjectLocalityName);
    }

    // Subject's state or province.
    [[nodiscard]] virtual const std::optional<String>& strSubjectStateProvinceName() const {
        return m_strSubjectStateProvinceName;
    }
    virtual void setStrSubjectStateProvinceName(std::optional<String> value) {
        m_strSubjectStateProvinceName = std::move(value);
    }
    virtual void modifyStrSubjectStateProvinceName(const FieldChange<std::optional<String>>& change) {
        change(m_strSubjectStateProvinceName);
    }

    // Subject's country.
    [[nodiscard]] virtual const std::optional<String>& strSubjectCountryName() const {
        return m_strSubjectCountryName;
    }
    virtual void setStrSubjectCountryName(std::optional<String> value) {
        m_strSubjectCountryName = std::move(value);
    }
    virtual void modifyStrSubjectCountryName(const FieldChange<std::optional<String>>& change) {
        change(m_strSubjectCountryName);
    }

    // Subject's organisational unit.
    [[nodiscard]] virtual const std::optional<String>& strSubjectOrganizationalUnitName() const {
        return m_strSubjectOrganizationalUnitName;
    }
    virtual void setStrSubjectOrganizationalUnitName(std::optional<String> value) {
        m_strSubjectOrganizationalUnitName = std::move(value);
    }
    virtual void modifyStrSubjectOrganizationalUnitName(const FieldChange<std::optional<String>>& change) {
        change(m_strSubjectOrganizationalUnitName);
    }

    // Issuer's common name.
    [[nodiscard]] virtual const std::optional<String>& strIssuerCommonName() const {
        return m_strIssuerCommonName;
    }
    virtual void setStrIssuerCommonName(std::optional<String> value) {
        m_strIssuerCommonName = std::move(value);
    }
    virtual void modifyStrIssuerCommonName(const FieldChange<std::optional<String>>& change) {
        change(m_strIssuerCommonName);
    }

    // Issuer's distinguished-name qualifier.
    [[nodiscard]] virtual const std::optional<String>& strIssuerDNQualifier() const {
        return m_strIssuerDNQualifier;
    }
    virtual void setStrIssuerDNQualifier(std::optional<String> value) {
        m_strIssuerDNQualifier = std::move(value);
    }
    virtual void modifyStrIssuerDNQualifier(const FieldChange<std::optional<String>>& change) {
        change(m_strIssuerDNQualifier);
    }

    // IP addresses among the subject alternative names.
    [[nodiscard]] virtual const std::optional<std::vector<String>>&
    strArraySubjectAltNameIPAddresses() const {
        return m_strArraySubjectAltNameIPAddresses;
    }
    virtual void setStrArraySubjectAltNameIPAddresses(std::optional<std::vector<String>> value) {
        m_strArraySubjectAltNameIPAddresses = std::move(value);
    }
    virtual void
    modifyStrArraySubjectAltNameIPAddresses(const FieldChange<std::optional<std::vector<String>>>& change) {
        change(m_strArraySubjectAltNameIPAddresses);
    }

    // DNS names among the subject alternative names.
    [[nodiscard]] virtual const std::optional<std::vector<String>>& strArraySubjectAltNameDNSNames() const {
        return m_strArraySubjectAltNameDNSNames;
    }
    virtual void setStrArraySubjectAltNameDNSNames(std::optional<std::vector<String>> value) {
        m_strArraySubjectAltNameDNSNames = std::move(value);
    }
    virtual void
    modifyStrArraySubjectAltNameDNSNames(const FieldChange<std::optional<std::vector<String>>>& change) {
        change(m_strArraySubjectAltNameDNSNames);
    }

    // Certificate version.
    [[nodiscard]] virtual std::optional<std::uint64_t> nMiscVersion() const { return m_nMiscVersion; }
    virtual void setNMiscVersion(std::optional<std::uint64_t> value) { m_nMiscVersion = value; }
    virtual void modifyNMiscVersion(const FieldChange<std::optional<std::uint64_t>>& change) {
        change(m_nMiscVersion);
    }

    // Serial number.
    [[nodiscard]] virtual const std::optional<String>& strMiscSerialNumber() const {
        return m_strMiscSerialNumber;
    }
    virtual void setStrMiscSerialNumber(std::optional<String> value) {
        m_strMiscSerialNumber = std::move(value);
    }
    virtual void modifyStrMiscSerialNumber(const FieldChange<std::optional<String>>& change) {
        change(m_strMiscSerialNumber);
    }

    // Start of the validity period.
    [[nodiscard]] virtual const std::optional<Date>& dateMiscNotValidBefore() const {
        return m_dateMiscNotValidBefore;
    }
    virtual void setDateMiscNotValidBefore(std::optional<Date> value) {
        m_dateMiscNotValidBefore = std::move(value);
    }
    virtual void modifyDateMiscNotValidBefore(const FieldChange<std::optional<Date>>& change) {
        change(m_dateMiscNotValidBefore);
    }

    // End of the validity period.
    [[nodiscard]] virtual const std::optional<Date>& dateMiscNotValidAfter() const {
        return m_dateMiscNotValidAfter;
    }
    virtual void setDateMiscNotValidAfter(std::optional<Date> value) {
        m_dateMiscNotValidAfter = std::move(value);
    }
    virtual void modifyDateMiscNotValidAfter(const FieldChange<std::optional<Date>>& change) {
        change(m_dateMiscNotValidAfter);
    }

    // The certificate's public key, as text.
    [[nodiscard]] virtual const std::optional<String>& strMiscPublicKeyData() const {
        return m_strMiscPublicKeyData;
    }
    virtual void setStrMiscPublicKeyData(std::optional<String> value) {
        m_strMiscPublicKeyData = std::move(value);
    }
    virtual void modifyStrMiscPublicKeyData(const FieldChange<std::optional<String>>& change) {
        change(m_strMiscPublicKeyData);
    }

    // The certificate's thumbprint, as text.
    [[nodiscard]] virtual const std::optional<String>& strMiscThumbprint() const {
        return m_strMiscThumbprint;
    }
    virtual void setStrMiscThumbprint(std::optional<String> value) { m_strMiscThumbprint = std::move(value); }
    virtual void modifyStrMiscThumbprint(const FieldChange<std::optional<String>>& change) {
        change(m_strMiscThumbprint);
    }

    // Address of the server that presented the certificate.
    [[nodiscard]] virtual const std::optional<String>& strServerAddress() const { return m_strServerAddress; }
    virtual void setStrServerAddress(std::optional<String> value) { m_strServerAddress = std::move(value); }
    virtual void modifyStrServerAddress(const FieldChange<std::optional<String>>& change) {
        change(m_strServerAddress);
    }

    // Writes every string and date key (a null entry when absent) and nMiscVersionKey; each of the two lists
    // only when it is present. Cannot fail on the record's side.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    // Starts from init and gives every field what its key holds when that passes the field's acceptance rule,
    // else absent (nMiscVersion included). Always yields a record.
    [[nodiscard]] static Ref<CertificateInfo> initWithCoder(KeyedUnarchiver& coder);

private:
    struct NSCoderKeys;

    std::optional<String> m_strSubjectCommonName;
    std::optional<String> m_strSubjectOrganizationName;
    std::optional<String> m_strSubjectLocalityName;
    std::optional<String> m_strSubjectStateProvinceName;
    std::optional<String> m_strSubjectCountryName;
    std::optional<String> m_strSubjectOrganizationalUnitName;
    std::optional<String> m_strIssuerCommonName;
    std::optional<String> m_strIssuerDNQualifier;
    std::optional<std::vector<String>> m_strArraySubjectAltNameIPAddresses;
    std::optional<std::vector<String>> m_strArraySubjectAltNameDNSNames;
    std::optional<std::uint64_t> m_nMiscVersion = 0;
    std::optional<String> m_strMiscSerialNumber;
    std::optional<Date> m_dateMiscNotValidBefore;
    std::optional<Date> m_dateMiscNotValidAfter;
    std::optional<String> m_strMiscPublicKeyData;
    std::optional<String> m_strMiscThumbprint;
    std::optional<String> m_strServerAddress;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const CertificateInfo& record);

} // namespace agent
