// TCStatus: the state of the user's acceptance of the terms and conditions.
#include "records/tc_status.h"

#include <utility>

namespace agent {

TCStatus::TCStatus(std::optional<String> status, std::optional<String> tcLink,
                   std::optional<Date> acceptedDate)
    : m_status(std::move(status)), m_tcLink(std::move(tcLink)), m_acceptedDate(std::move(acceptedDate)) {}

Ref<TCStatus> TCStatus::initWithCoder(KeyedUnarchiver& coder) {
    auto status = decodeText(coder, NSCoderKeys::statusKey);
    auto tcLink = decodeText(coder, NSCoderKeys::tcLinkKey);
    auto acceptedDate = decodeDate(coder, NSCoderKeys::acceptedDateKey);
    return platform::makeRef<TCStatus>(std::move(status), std::move(tcLink), std::move(acceptedDate));
}

void TCStatus::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, status(), NSCoderKeys::statusKey);
    encodeText(coder, tcLink(), NSCoderKeys::tcLinkKey);
    encodeDate(coder, acceptedDate(), NSCoderKeys::acceptedDateKey);
}

RecordFields describeFields(const TCStatus& record) {
    return RecordFields{TCStatus::runtimeClassName,
                        {
                            {"status", fieldValue(record.status())},
                            {"tcLink", fieldValue(record.tcLink())},
                            {"acceptedDate", fieldValue(record.acceptedDate())},
                        }};
}

} // namespace agent
