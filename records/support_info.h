// SupportInfo: the support contact details shown to the user, with the terms-and-conditions details.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <optional>
#include <string_view>
#include <utility>

namespace agent {

// Every field is optional: decoding never yields nothing, a key that yields nothing leaves its field
// absent, and an absent field is archived as a null entry.
class SupportInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "SupportInfo";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    SupportInfo() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    SupportInfo(std::optional<String> company, std::optional<String> logoLoc, std::optional<String> phone,
                std::optional<String> email, std::optional<String> tcStatus, std::optional<String> tcLink,
                std::optional<Date> acceptedDate);

    // The decoding constructor. Reads the seven keys in declaration order; never yields nothing: a key that
    // is missing, a null entry or of another class leaves its field absent.
    [[nodiscard]] static Ref<SupportInfo> initWithCoder(KeyedUnarchiver& coder);
    // Writes the seven keys in declaration order, through the read accessors; an absent field as a null
    // entry.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // Name of the company that gives support.
    [[nodiscard]] virtual const std::optional<String>& company() const { return m_company; }
    virtual void setCompany(std::optional<String> company) { m_company = std::move(company); }
    virtual void modifyCompany(const FieldChange<std::optional<String>>& change) { change(m_company); }
    // Location of the company's logo.
    [[nodiscard]] virtual const std::optional<String>& logoLoc() const { return m_logoLoc; }
    virtual void setLogoLoc(std::optional<String> logoLoc) { m_logoLoc = std::move(logoLoc); }
    virtual void modifyLogoLoc(const FieldChange<std::optional<String>>& change) { change(m_logoLoc); }
    // Support telephone number.
    [[nodiscard]] virtual const std::optional<String>& phone() const { return m_phone; }
    virtual void setPhone(std::optional<String> phone) { m_phone = std::move(phone); }
    virtual void modifyPhone(const FieldChange<std::optional<String>>& change) { change(m_phone); }
    // Support e-mail address.
    [[nodiscard]] virtual const std::optional<String>& email() const { return m_email; }
    virtual void setEmail(std::optional<String> email) { m_email = std::move(email); }
    virtual void modifyEmail(const FieldChange<std::optional<String>>& change) { change(m_email); }
    // The terms-and-conditions status, as text.
    [[nodiscard]] virtual const std::optional<String>& tcStatus() const { return m_tcStatus; }
    virtual void setTcStatus(std::optional<String> tcStatus) { m_tcStatus = std::move(tcStatus); }
    virtual void modifyTcStatus(const FieldChange<std::optional<String>>& change) { change(m_tcStatus); }
    // Link to the terms and conditions.
    [[nodiscard]] virtual const std::optional<String>& tcLink() const { return m_tcLink; }
    virtual void setTcLink(std::optional<String> tcLink) { m_tcLink = std::move(tcLink); }
    virtual void modifyTcLink(const FieldChange<std::optional<String>>& change) { change(m_tcLink); }
    // When the terms and conditions were accepted.
    [[nodiscard]] virtual const std::optional<Date>& acceptedDate() const { return m_acceptedDate; }
    virtual void setAcceptedDate(std::optional<Date> acceptedDate) {
        m_acceptedDate = std::move(acceptedDate);
    }
    virtual void modifyAcceptedDate(const FieldChange<std::optional<Date>>& change) {
        change(m_acceptedDate);
    }

private:
    struct NSCoderKeys {
        static constexpr std::string_view companyKey = "companyKey";
        static constexpr std::string_view logoLocKey = "logoLocKey";
        static constexpr std::string_view phoneKey = "phoneKey";
        static constexpr std::string_view emailKey = "emailKey";
        static constexpr std::string_view tcStatusKey = "tcStatusKey";
        static constexpr std::string_view tcLinkKey = "tcLinkKey";
        static constexpr std::string_view acceptedDateKey = "acceptedDateKey";
    };

    std::optional<String> m_company;
    std::optional<String> m_logoLoc;
    std::optional<String> m_phone;
    std::optional<String> m_email;
    std::optional<String> m_tcStatus;
    std::optional<String> m_tcLink;
    std::optional<Date> m_acceptedDate;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const SupportInfo& record);

} // namespace agent
