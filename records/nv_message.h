// NVMessage: a message from the management server to the device's user, with its read and selection state.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <string_view>
#include <utility>

namespace agent {

// Every key is required when decoding.
class NVMessage : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "NVMessage";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    NVMessage() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    NVMessage(String body, Date date, bool unread, bool isSelected);

    // The decoding constructor. Reads the four keys in declaration order; yields nothing (an empty Ref),
    // reading no further key, at the first that is missing, a null entry or of another class.
    [[nodiscard]] static Ref<NVMessage> initWithCoder(KeyedUnarchiver& coder);
    // Writes the four keys in declaration order, through the read accessors.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // Text of the message.
    [[nodiscard]] virtual const String& body() const { return m_body; }
    virtual void setBody(String body) { m_body = std::move(body); }
    virtual void modifyBody(const FieldChange<String>& change) { change(m_body); }
    // Date of the message.
    [[nodiscard]] virtual const Date& date() const { return m_date; }
    virtual void setDate(Date date) { m_date = std::move(date); }
    virtual void modifyDate(const FieldChange<Date>& change) { change(m_date); }
    // True while the user has not read the message.
    [[nodiscard]] virtual bool unread() const { return m_unread; }
    virtual void setUnread(bool unread) { m_unread = unread; }
    virtual void modifyUnread(const FieldChange<bool>& change) { change(m_unread); }
    // Selection state of the message.
    [[nodiscard]] virtual bool isSelected() const { return m_isSelected; }
    virtual void setIsSelected(bool isSelected) { m_isSelected = isSelected; }
    virtual void modifyIsSelected(const FieldChange<bool>& change) { change(m_isSelected); }

private:
    struct NSCoderKeys {
        static constexpr std::string_view bodyKey = "bodyKey";
        static constexpr std::string_view dateKey = "dateKey";
        static constexpr std::string_view unreadKey = "unreadKey";
        static constexpr std::string_view isSelectedKey = "isSelectedKey";
    };

    String m_body;
    Date m_date;
    bool m_unread;
    bool m_isSelected;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const NVMessage& record);

} // namespace agent
