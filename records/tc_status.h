// TCStatus: the state of the user's acceptance of the terms and conditions.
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
class TCStatus : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "TCStatus";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    TCStatus() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    TCStatus(std::optional<String> status, std::optional<String> tcLink, std::optional<Date> acceptedDate);

    // The decoding constructor. Reads the three keys in declaration order; never yields nothing: a key that
    // is missing, a null entry or of another class leaves its field absent.
    [[nodiscard]] static Ref<TCStatus> initWithCoder(KeyedUnarchiver& coder);
    // Writes the three keys in declaration order, through the read accessors; an absent field as a null
    // entry.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // The terms-and-conditions status, as text.
    [[nodiscard]] virtual const std::optional<String>& status() const { return m_status; }
    virtual void setStatus(std::optional<String> status) { m_status = std::move(status); }
    virtual void modifyStatus(const FieldChange<std::optional<String>>& change) { change(m_status); }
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
        static constexpr std::string_view statusKey = "statusKey";
        static constexpr std::string_view tcLinkKey = "tcLinkKey";
        static constexpr std::string_view acceptedDateKey = "acceptedDateKey";
    };

    std::optional<String> m_status;
    std::optional<String> m_tcLink;
    std::optional<Date> m_acceptedDate;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const TCStatus& record);

} // namespace agent
