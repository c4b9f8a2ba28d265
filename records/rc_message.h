// RCMessage: one message of the chat that accompanies remote control of the device.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <string_view>
#include <utility>

namespace agent {

// Every key is required when decoding.
class RCMessage : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "RCMessage";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    RCMessage() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    RCMessage(String message, bool isRead, bool isRemote);

    // The decoding constructor. Reads the three keys in declaration order; yields nothing (an empty Ref),
    // reading no further key, at the first that is missing, a null entry or of another class.
    [[nodiscard]] static Ref<RCMessage> initWithCoder(KeyedUnarchiver& coder);
    // Writes the three keys in declaration order, through the read accessors.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // Text of the chat message.
    [[nodiscard]] virtual const String& message() const { return m_message; }
    virtual void setMessage(String message) { m_message = std::move(message); }
    virtual void modifyMessage(const FieldChange<String>& change) { change(m_message); }
    // The message has been read.
    [[nodiscard]] virtual bool isRead() const { return m_isRead; }
    virtual void setIsRead(bool isRead) { m_isRead = isRead; }
    virtual void modifyIsRead(const FieldChange<bool>& change) { change(m_isRead); }
    // The message comes from the remote side, not from the device's user.
    [[nodiscard]] virtual bool isRemote() const { return m_isRemote; }
    virtual void setIsRemote(bool isRemote) { m_isRemote = isRemote; }
    virtual void modifyIsRemote(const FieldChange<bool>& change) { change(m_isRemote); }

private:
    struct NSCoderKeys {
        static constexpr std::string_view messageKey = "messageKey";
        static constexpr std::string_view isReadKey = "isReadKey";
        static constexpr std::string_view isRemoteKey = "isRemoteKey";
    };

    String m_message;
    bool m_isRead;
    bool m_isRemote;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const RCMessage& record);

} // namespace agent
