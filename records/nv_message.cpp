// NVMessage: a message from the management server to the device's user, with its read and selection state.
#include "records/nv_message.h"

#include <utility>

namespace agent {

NVMessage::NVMessage(String body, Date date, bool unread, bool isSelected)
    : m_body(std::move(body)), m_date(std::move(date)), m_unread(unread), m_isSelected(isSelected) {}

Ref<NVMessage> NVMessage::initWithCoder(KeyedUnarchiver& coder) {
    auto body = decodeText(coder, NSCoderKeys::bodyKey);
    if (!body) {
        return {};
    }
    auto date = decodeDate(coder, NSCoderKeys::dateKey);
    if (!date) {
        return {};
    }
    auto unread = decodeBoolean(coder, NSCoderKeys::unreadKey);
    if (!unread) {
        return {};
    }
    auto isSelected = decodeBoolean(coder, NSCoderKeys::isSelectedKey);
    if (!isSelected) {
        return {};
    }
    return platform::makeRef<NVMessage>(std::move(*body), std::move(*date), *unread, *isSelected);
}

void NVMessage::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, body(), NSCoderKeys::bodyKey);
    encodeDate(coder, date(), NSCoderKeys::dateKey);
    encodeBoolean(coder, unread(), NSCoderKeys::unreadKey);
    encodeBoolean(coder, isSelected(), NSCoderKeys::isSelectedKey);
}

RecordFields describeFields(const NVMessage& record) {
    return RecordFields{NVMessage::runtimeClassName,
                        {
                            {"body", fieldValue(record.body())},
                            {"date", fieldValue(record.date())},
                            {"unread", fieldValue(record.unread())},
                            {"isSelected", fieldValue(record.isSelected())},
                        }};
}

} // namespace agent
