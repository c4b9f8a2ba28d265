// AgentLog: one entry of the agent's log, with the time it was made.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <string_view>
#include <utility>

namespace agent {

// Both keys are required when decoding.
class AgentLog : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "AgentLog";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    AgentLog() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    AgentLog(String message, Date date);

    // The decoding constructor. Reads "messageKey" then "dateKey"; yields nothing (an empty Ref), reading no
    // further key, at the first that is missing, a null entry or of another class.
    [[nodiscard]] static Ref<AgentLog> initWithCoder(KeyedUnarchiver& coder);
    // Writes both keys in declaration order, through the read accessors.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // Text of the log entry.
    [[nodiscard]] virtual const String& message() const { return m_message; }
    virtual void setMessage(String message) { m_message = std::move(message); }
    virtual void modifyMessage(const FieldChange<String>& change) { change(m_message); }
    // When the entry was made.
    [[nodiscard]] virtual const Date& date() const { return m_date; }
    virtual void setDate(Date date) { m_date = std::move(date); }
    virtual void modifyDate(const FieldChange<Date>& change) { change(m_date); }

private:
    struct NSCoderKeys {
        static constexpr std::string_view messageKey = "messageKey";
        static constexpr std::string_view dateKey = "dateKey";
    };

    String m_message;
    Date m_date;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const AgentLog& record);

} // namespace agent
