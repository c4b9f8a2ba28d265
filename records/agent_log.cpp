// AgentLog: one entry of the agent's log, with the time it was made.
#include "records/agent_log.h"

#include <utility>

namespace agent {

AgentLog::AgentLog(String message, Date date) : m_message(std::move(message)), m_date(std::move(date)) {}

Ref<AgentLog> AgentLog::initWithCoder(KeyedUnarchiver& coder) {
    auto message = decodeText(coder, NSCoderKeys::messageKey);
    if (!message) {
        return {};
    }
    auto date = decodeDate(coder, NSCoderKeys::dateKey);
    if (!date) {
        return {};
    }
    return platform::makeRef<AgentLog>(std::move(*message), std::move(*date));
}

void AgentLog::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, message(), NSCoderKeys::messageKey);
    encodeDate(coder, date(), NSCoderKeys::dateKey);
}

RecordFields describeFields(const AgentLog& record) {
    return RecordFields{AgentLog::runtimeClassName,
                        {
                            {"message", fieldValue(record.message())},
                            {"date", fieldValue(record.date())},
                        }};
}

} // namespace agent
