// RCMessage: one message of the chat that accompanies remote control of the device.
#include "records/rc_message.h"

#include <utility>

namespace agent {

RCMessage::RCMessage(String message, bool isRead, bool isRemote)
    : m_message(std::move(message)), m_isRead(isRead), m_isRemote(isRemote) {}

Ref<RCMessage> RCMessage::initWithCoder(KeyedUnarchiver& coder) {
    auto message = decodeText(coder, NSCoderKeys::messageKey);
    if (!message) {
        return {};
    }
    auto isRead = decodeBoolean(coder, NSCoderKeys::isReadKey);
    if (!isRead) {
        return {};
    }
    auto isRemote = decodeBoolean(coder, NSCoderKeys::isRemoteKey);
    if (!isRemote) {
        return {};
    }
    return platform::makeRef<RCMessage>(std::move(*message), *isRead, *isRemote);
}

void RCMessage::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, message(), NSCoderKeys::messageKey);
    encodeBoolean(coder, isRead(), NSCoderKeys::isReadKey);
    encodeBoolean(coder, isRemote(), NSCoderKeys::isRemoteKey);
}

RecordFields describeFields(const RCMessage& record) {
    return RecordFields{RCMessage::runtimeClassName,
                        {
                            {"message", fieldValue(record.message())},
                            {"isRead", fieldValue(record.isRead())},
                            {"isRemote", fieldValue(record.isRemote())},
                        }};
}

} // namespace agent
